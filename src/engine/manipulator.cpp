#include "engine/manipulator.h"

#include <GL/glew.h>

#include <cstdlib>
#include <cstring>

#include "engine/console.h"
#include "engine/curve.h"
#include "engine/mesh.h"
#include "engine/numeric.h"

const ManipulatorInfo kManipulatorInfo[4] = {
    {"XYZ Multiplier",
     0,
     12,
     {"X number", "Y number", "Z number", "Position X step", "Position Y step", "Position Z step",
      "Rotate X step", "Rotate Y step", "Rotate Z step", "Scale X step", "Scale Y step",
      "Scale Z step"}},
    {"X Multiplier",
     0,
     10,
     {"X number", "Position X step", "Position Y step", "Position Z step", "Rotate X step",
      "Rotate Y step", "Rotate Z step", "Scale X step", "Scale Y step", "Scale Z step"}},
    {"Rippler", 0, 3, {"Time", "Amplitude", "Wavelength"}},
    {"Model placer",
     1,
     9,
     {"Position X", "Position Y", "Position Z", "Rotate X", "Rotate Y", "Rotate Z", "Scale X",
      "Scale Y", "Scale Z"}},
};

RipplerCopies ripplerCopies = {nullptr, nullptr, 0, 0};

namespace {

// A count parameter: truncated toward zero, a negative count counting as 0.
uint32_t CountOf(float param) {
  int32_t n = TruncSaturate32(param);
  return n < 0 ? 0u : static_cast<uint32_t>(n);
}

// a * b, held at UINT64_MAX instead of wrapping (ListCreate refuses anything past 32 bits anyway).
uint64_t ProductHeld(uint64_t a, uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// Makes the output list record and an array for `count` instances. A count past 32 bits is a
// document asking for more instances than a list can number: refused once on the console, and the
// object gets an empty list. Null when memory runs out.
InstanceList* ListCreate(uint64_t count) {
  InstanceList* out = static_cast<InstanceList*>(malloc(sizeof(InstanceList)));
  if (!out) {
    ConsolePrintf("Out of memory for a list of instances.\n");
    return nullptr;
  }
  if (count > UINT32_MAX) {
    static bool told = false;
    if (!told)
      ConsolePrintf("A manipulator asks for %llu instances: it draws none.\n",
                    static_cast<unsigned long long>(count));
    told = true;
    count = 0;
  }
  out->count = static_cast<uint32_t>(count);
  out->instances = static_cast<Instance*>(malloc(count ? count * sizeof(Instance) : 1));
  if (!out->instances) {
    ConsolePrintf("Out of memory for a list of %llu instances.\n",
                  static_cast<unsigned long long>(count));
    free(out);
    return nullptr;
  }
  return out;
}

void ListFree(InstanceList* list) {
  free(list->instances);
  free(list);
}

InstanceList* ListCopy(const InstanceList* in) {
  InstanceList* out = ListCreate(in->count);
  if (out) memcpy(out->instances, in->instances, in->count * sizeof(Instance));
  return out;
}

// I + d: the nine steps added field by field, each sum rounded to f32 once.
Instance InstanceOffset(const Instance& in, const double d[9]) {
  Instance out;
  for (int k = 0; k < 3; ++k) {
    out.position[k] = RoundF32(in.position[k] + d[k]);
    out.rotation[k] = RoundF32(in.rotation[k] + d[3 + k]);
    out.scale[k] = RoundF32(in.scale[k] + d[6 + k]);
  }
  return out;
}

InstanceList* XyzMultiply(const InstanceList* in, const float* p) {
  const uint32_t nx = CountOf(p[0]), ny = CountOf(p[1]), nz = CountOf(p[2]);
  InstanceList* out = ListCreate(ProductHeld(ProductHeld(ProductHeld(in->count, nx), ny), nz));
  if (!out || out->count == 0) return out;
  Instance* o = out->instances;
  for (uint32_t i = 0; i < in->count; ++i) {
    for (uint32_t ix = 0; ix < nx; ++ix) {
      for (uint32_t iy = 0; iy < ny; ++iy) {
        for (uint32_t iz = 0; iz < nz; ++iz) {
          const double d[9] = {double{p[3]} * ix, double{p[4]} * iy,  double{p[5]} * iz,
                               double{p[6]} * ix, double{p[7]} * iy,  double{p[8]} * iz,
                               double{p[9]} * ix, double{p[10]} * iy, double{p[11]} * iz};
          *o++ = InstanceOffset(in->instances[i], d);
        }
      }
    }
  }
  return out;
}

InstanceList* XMultiply(const InstanceList* in, const float* p) {
  const uint32_t n = CountOf(p[0]);
  InstanceList* out = ListCreate(uint64_t{in->count} * n);
  if (!out || out->count == 0) return out;
  Instance* o = out->instances;
  for (uint32_t i = 0; i < in->count; ++i) {
    for (uint32_t k = 0; k < n; ++k) {
      double d[9];
      for (int f = 0; f < 9; ++f) d[f] = double{p[1 + f]} * k;
      *o++ = InstanceOffset(in->instances[i], d);
    }
  }
  return out;
}

// Makes the object's copies at its first "Rippler". False when memory runs out.
bool RipplerCopiesMake(const Mesh* mesh, uint8_t vboMode) {
  const size_t bytes = size_t{mesh->vertexCount} * 3 * sizeof(float);
  float* positions = static_cast<float*>(malloc(bytes));
  float* normals = static_cast<float*>(malloc(bytes));
  if (!positions || !normals) {
    ConsolePrintf("Out of memory rippling a mesh of %u vertices.\n", mesh->vertexCount);
    free(positions);
    free(normals);
    return false;
  }
  memcpy(positions, mesh->positions, bytes);
  ripplerCopies.positions = positions;
  ripplerCopies.normals = normals;
  if (vboMode == 1) {
    GLuint buffer = 0;
    glGenBuffersARB(1, &buffer);
    ripplerCopies.positionVbo = buffer;
    glGenBuffersARB(1, &buffer);
    ripplerCopies.normalVbo = buffer;
  }
  return true;
}

// Displaces every coordinate of the copy along its own axis by A cos(p2 c + p0), read from the
// cosine table, then recomputes the copy's normals and, with buffer objects, streams both.
bool Ripple(const float* p, const Mesh* mesh, uint8_t vboMode) {
  if (!mesh || mesh->vertexCount == 0 || !mesh->positions) return true;
  if (!ripplerCopies.positions && !RipplerCopiesMake(mesh, vboMode)) return false;
  // Both factors are widened again below; RoundF32 keeps their f32 rounding at every level.
  const float t = RoundF32(kCosStepsPerRadian * p[0]);
  const float w = RoundF32(kCosStepsPerRadian * p[2]);
  const double a = p[1];
  float* c = ripplerCopies.positions;
  const uint32_t coordinates = mesh->vertexCount * 3;
  for (uint32_t k = 0; k < coordinates; ++k) {
    c[k] = RoundF32(c[k] + a * CosTableLookup(TruncSaturate32(double{c[k]} * w + t)));
  }
  Mesh copy = *mesh;
  copy.positions = ripplerCopies.positions;
  copy.normals = ripplerCopies.normals;
  MeshComputeNormals(&copy);
  if (vboMode == 1) {
    const GLsizeiptrARB bytes = static_cast<GLsizeiptrARB>(coordinates) * sizeof(float);
    glBindBufferARB(GL_ARRAY_BUFFER_ARB, ripplerCopies.positionVbo);
    glBufferDataARB(GL_ARRAY_BUFFER_ARB, bytes, ripplerCopies.positions, GL_STREAM_DRAW_ARB);
    glBindBufferARB(GL_ARRAY_BUFFER_ARB, ripplerCopies.normalVbo);
    glBufferDataARB(GL_ARRAY_BUFFER_ARB, bytes, ripplerCopies.normals, GL_STREAM_DRAW_ARB);
  }
  return true;
}

InstanceList* PlaceModel(const InstanceList* in, const float* p, const Mesh* model) {
  if (!model) return ListCopy(in);
  const uint32_t n = model->positions ? model->vertexCount : 0;
  InstanceList* out = ListCreate(uint64_t{in->count} * n);
  if (!out || out->count == 0) return out;
  glPushMatrix();
  glLoadIdentity();
  glTranslatef(p[0], p[1], p[2]);
  glRotatef(p[3], 1.0f, 0.0f, 0.0f);
  glRotatef(p[4], 0.0f, 1.0f, 0.0f);
  glRotatef(p[5], 0.0f, 0.0f, 1.0f);
  glScalef(p[6], p[7], p[8]);
  float* points = TransformPointsModelview(model->positions, n);
  glPopMatrix();
  if (!points) {
    ListFree(out);
    return nullptr;
  }
  Instance* o = out->instances;
  for (uint32_t i = 0; i < in->count; ++i) {
    for (uint32_t v = 0; v < n; ++v) {
      *o = in->instances[i];
      for (int k = 0; k < 3; ++k) o->position[k] += points[3 * v + k];
      ++o;
    }
  }
  free(points);
  return out;
}

}  // namespace

InstanceList* ManipulatorApply(InstanceList* list, uint32_t kind, const float* params, Mesh* mesh,
                               uint8_t vboMode, Mesh* placedMesh) {
  InstanceList* out = nullptr;
  switch (kind) {
    case kManipulatorXyzMultiplier:
      out = XyzMultiply(list, params);
      break;
    case kManipulatorXMultiplier:
      out = XMultiply(list, params);
      break;
    case kManipulatorRippler:
      out = Ripple(params, mesh, vboMode) ? ListCopy(list) : nullptr;
      break;
    case kManipulatorModelPlacer:
      out = PlaceModel(list, params, placedMesh);
      break;
    default:
      // A kind the program does not know leaves the placements as they were.
      out = ListCopy(list);
      break;
  }
  ListFree(list);
  return out;
}

float* TransformPointsModelview(const float* points, uint32_t n) {
  float* out = static_cast<float*>(malloc(n ? size_t{n} * 3 * sizeof(float) : 1));
  if (!out) {
    ConsolePrintf("Out of memory transforming %u points.\n", n);
    return nullptr;
  }
  GLfloat m[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  // A model's positions lie where they are in its mesh data, at any byte offset: copy each
  // point's bytes rather than read through the float pointer.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(points);
  for (uint32_t v = 0; v < n; ++v) {
    float point[3];
    memcpy(point, bytes + 12 * size_t{v}, sizeof point);
    const double x = point[0], y = point[1], z = point[2];
    out[3 * v] = RoundF32(x * m[0] + y * m[4] + z * m[8] + m[12]);
    out[3 * v + 1] = RoundF32(x * m[1] + y * m[5] + z * m[9] + m[13]);
    out[3 * v + 2] = RoundF32(x * m[2] + y * m[6] + z * m[10] + m[14]);
  }
  return out;
}

void RipplerCopiesRelease(uint8_t vboMode) {
  if (!ripplerCopies.positions) return;
  if (vboMode == 1) {
    GLuint positionVbo = ripplerCopies.positionVbo, normalVbo = ripplerCopies.normalVbo;
    glDeleteBuffersARB(1, &positionVbo);
    glDeleteBuffersARB(1, &normalVbo);
  }
  free(ripplerCopies.positions);
  free(ripplerCopies.normals);
  ripplerCopies = {nullptr, nullptr, 0, 0};
}
