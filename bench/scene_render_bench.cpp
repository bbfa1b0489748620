// The engine's own processor time for one frame: TimelineRenderFrame over scenes of textured
// models, each placed by animated transforms, multiplied by an "X Multiplier" and drawn with a
// two-pass material ("4x Multitexture add" on two texture units). The OpenGL driver is taken out:
// this program defines the OpenGL 1.1 entry points the engine calls and replaces GLEW's extension
// pointers, so every call only counts itself; no context is needed. The "gl_calls" counter is the
// number of OpenGL calls per frame.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/curve.h"
#include "engine/dyntex.h"
#include "engine/frame.h"
#include "engine/gl_caps.h"
#include "engine/id_pool.h"
#include "engine/manipulator.h"
#include "engine/material.h"
#include "engine/mesh.h"
#include "engine/records.h"
#include "engine/scene.h"
#include "engine/timeline.h"

namespace {
// The count only ever grows; the benchmark takes its value before and after the timed loop and
// reports the difference per frame.
uint64_t glCalls = 0;
}

// The OpenGL 1.1 functions the engine calls, as counting stubs. Defined in the program, they take
// the place of the driver's for the engine library linked into it.
extern "C" {
// Each stub has C linkage and the OpenGL calling convention, ignores its arguments and writes
// nothing through its pointers; the functions that must return data are written out by hand below.
#define QV_STUB(name, params) \
  void GLAPIENTRY name params { ++glCalls; }
QV_STUB(glBindTexture, (GLenum, GLuint))
QV_STUB(glBlendFunc, (GLenum, GLenum))
QV_STUB(glClear, (GLbitfield))
QV_STUB(glClearColor, (GLclampf, GLclampf, GLclampf, GLclampf))
QV_STUB(glColor4f, (GLfloat, GLfloat, GLfloat, GLfloat))
QV_STUB(glCopyTexSubImage2D, (GLenum, GLint, GLint, GLint, GLint, GLint, GLsizei, GLsizei))
QV_STUB(glDeleteTextures, (GLsizei, const GLuint*))
QV_STUB(glDisable, (GLenum))
QV_STUB(glDisableClientState, (GLenum))
QV_STUB(glDrawElements, (GLenum, GLsizei, GLenum, const void*))
QV_STUB(glEnable, (GLenum))
QV_STUB(glEnableClientState, (GLenum))
QV_STUB(glFogf, (GLenum, GLfloat))
QV_STUB(glFogfv, (GLenum, const GLfloat*))
QV_STUB(glFogi, (GLenum, GLint))
QV_STUB(glHint, (GLenum, GLenum))
QV_STUB(glLightfv, (GLenum, GLenum, const GLfloat*))
QV_STUB(glLineWidth, (GLfloat))
QV_STUB(glLoadIdentity, (void))
QV_STUB(glLoadMatrixf, (const GLfloat*))
QV_STUB(glMatrixMode, (GLenum))
QV_STUB(glNormalPointer, (GLenum, GLsizei, const void*))
QV_STUB(glOrtho, (GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble))
QV_STUB(glPixelStorei, (GLenum, GLint))
QV_STUB(glPolygonMode, (GLenum, GLenum))
QV_STUB(glPopMatrix, (void))
QV_STUB(glPushMatrix, (void))
QV_STUB(glRotatef, (GLfloat, GLfloat, GLfloat, GLfloat))
QV_STUB(glScalef, (GLfloat, GLfloat, GLfloat))
QV_STUB(glTexCoordPointer, (GLint, GLenum, GLsizei, const void*))
QV_STUB(glTexEnvfv, (GLenum, GLenum, const GLfloat*))
QV_STUB(glTexEnvi, (GLenum, GLenum, GLint))
QV_STUB(glTexGeni, (GLenum, GLenum, GLint))
QV_STUB(glTexImage2D, (GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*))
QV_STUB(glTexParameterf, (GLenum, GLenum, GLfloat))
QV_STUB(glTexParameteri, (GLenum, GLenum, GLint))
QV_STUB(glTexSubImage2D,
        (GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*))
QV_STUB(glTranslatef, (GLfloat, GLfloat, GLfloat))
QV_STUB(glVertexPointer, (GLint, GLenum, GLsizei, const void*))
QV_STUB(glViewport, (GLint, GLint, GLsizei, GLsizei))
#undef QV_STUB

void GLAPIENTRY glGenTextures(GLsizei n, GLuint* names) {
  ++glCalls;
  // Every name handed out is 1, so all textures the engine creates share one name; no stub looks
  // at names anyway.
  for (GLsizei k = 0; k < n; ++k) names[k] = 1;
}
void GLAPIENTRY glGetFloatv(GLenum, GLfloat* values) {
  ++glCalls;
  // Whatever is asked for, 16 floats of the identity matrix are written, so `values` must have
  // room for 16; a caller reading a matrix back gets the identity.
  const GLfloat identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  memcpy(values, identity, sizeof identity);
}
void GLAPIENTRY glGetIntegerv(GLenum, GLint* values) {
  ++glCalls;
  // Only the first element is written, with 4, whatever the query.
  values[0] = 4;
}
GLboolean GLAPIENTRY glIsEnabled(GLenum) {
  ++glCalls;
  // Every capability reads as disabled.
  return GL_FALSE;
}
}

namespace {

// Replacements for the functions the engine reaches through GLEW's pointers; they are assigned
// rather than linked by name, so they need no C linkage.
void GLAPIENTRY CountUnit(GLenum) { ++glCalls; }
void GLAPIENTRY CountBind(GLenum, GLuint) { ++glCalls; }
void GLAPIENTRY CountBufferData(GLenum, GLsizeiptrARB, const void*, GLenum) { ++glCalls; }
// Like glGenTextures above, every buffer name is 1.
void GLAPIENTRY CountBuffers(GLsizei n, GLuint* names) {
  ++glCalls;
  for (GLsizei k = 0; k < n; ++k) names[k] = 1;
}
void GLAPIENTRY CountDeleteBuffers(GLsizei, const GLuint*) { ++glCalls; }

// Must run before the first frame, as the engine's multitexture and buffer-object calls go through
// these pointers; glewInit is never called here, since no context is made.
void GlStubsInstall() {
  __glewActiveTextureARB = CountUnit;
  __glewClientActiveTextureARB = CountUnit;
  __glewBindBufferARB = CountBind;
  __glewBufferDataARB = CountBufferData;
  __glewGenBuffersARB = CountBuffers;
  __glewDeleteBuffersARB = CountDeleteBuffers;
}

// The float's bit pattern as a uint32, for the record fields that hold floats in 32-bit slots;
// memcpy copies the bytes without a pointer cast between types.
uint32_t Bits(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

template <typename T>
T* PoolNew(IdPool* pool, uint32_t* id) {
  *id = IdPoolAdd(pool);
  // Aborts when the pool gives no element; the element is then zeroed, so every field the caller
  // does not set is zero.
  T* element = IdPoolGetAs<T>(*id, pool);
  if (!element) abort();
  memset(element, 0, sizeof *element);
  return element;
}

// One document held in memory: `objects` scene objects split into scenes of at most 500, one
// scene per track.
struct BenchDocument {
  // calloc zeroes the block, so each track's itemCount starts at 0 and only the tracks filled
  // below hold items.
  TimelineBlock* block = nullptr;
  DocumentPools pools{};
  std::vector<float> cube;
  std::vector<uint32_t> cubeIndices;
  std::vector<float> cubeTexCoords;

  explicit BenchDocument(uint32_t objects) {
    block = static_cast<TimelineBlock*>(calloc(1, sizeof(TimelineBlock)));
    // Aggregate initialisation: the order in the braces must follow DocumentPools' members, since
    // each pool is sized for the record type named here.
    pools = {IdPoolCreate(sizeof(Scene)),   IdPoolCreate(sizeof(Material)),
             IdPoolCreate(sizeof(Light)),   IdPoolCreate(sizeof(TexNode)),
             IdPoolCreate(sizeof(Curve)),   IdPoolCreate(sizeof(DynTex)),
             IdPoolCreate(sizeof(Mesh)),    IdPoolCreate(sizeof(ImageTexture)),
             IdPoolCreate(sizeof(Genmesh)), IdPoolCreate(sizeof(TextureRef)),
             IdPoolCreate(sizeof(Cubemap))};

    // A cube of 8 vertices and 12 triangles, with buffer objects.
    cube = {-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1, -1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1};
    // 36 indices, 12 triangles of three, two per cube face.
    cubeIndices = {0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6, 0, 4, 5, 0, 5, 1,
                   3, 2, 6, 3, 6, 7, 0, 3, 7, 0, 7, 4, 1, 5, 6, 1, 6, 2};
    // Two coordinates for each of the 8 vertices, all 0.5.
    cubeTexCoords.assign(16, 0.5f);
    uint32_t meshId;
    Mesh* mesh = PoolNew<Mesh>(pools.meshes, &meshId);
    mesh->vertexCount = 8;
    mesh->indexCount = 36;
    mesh->positions = cube.data();
    // The corner positions double as normals, each pointing away from the cube's centre; the
    // arrays stay owned by this object's vectors, and the mesh only points at them.
    mesh->normals = cube.data();
    mesh->indices = cubeIndices.data();
    mesh->texCoordSetCount = 1;
    mesh->texCoords[0] = cubeTexCoords.data();
    // Non-zero buffer names, the same 1 the stubbed buffer creation returns.
    mesh->positionVbo = mesh->normalVbo = mesh->indexVbo = mesh->texCoordVbos[0] = 1;

    uint32_t imageId, refId, materialId;
    ImageTexture* image = PoolNew<ImageTexture>(pools.images, &imageId);
    image->width = image->height = 256;
    image->channels = 3;
    image->glTexture = 1;
    TextureRef* ref = PoolNew<TextureRef>(pools.textureRefs, &refId);
    ref->type = kTextureRefImage;
    ref->id = imageId;
    Material* material = PoolNew<Material>(pools.materials, &materialId);
    material->kind = kMaterialKindMultitextureAdd4;
    // The four material parameters are 1.0 as float bits, and slot 0 names the TextureRef that
    // points at the image.
    for (int j = 0; j < 4; ++j) material->params[j] = Bits(1.0f);
    material->slots[0] = refId;

    // Eight sine curves for the positions and turns.
    uint32_t curves[8];
    for (uint32_t k = 0; k < 8; ++k) {
      Curve* curve = PoolNew<Curve>(pools.curves, &curves[k]);
      curve->segmentCount = 1;
      curve->segmentTypes[0] = 3;
      curve->segmentLengths[0] = 100000;
      curve->segmentParams[0][0] = 2.0f + k;
      curve->segmentParams[0][1] = 0.01f * (k + 1);
      // A cache time no frame time here ever reaches, as the loop keeps times between 100 and
      // 90,000.
      curve->cachedTime = 0xFFFFFFFFu;
    }

    // 500 objects per scene and one scene per track: 2,000 objects make tracks 0 to 3; 100 objects
    // make one scene of 100.
    for (uint32_t first = 0, track = 0; first < objects; first += 500, ++track) {
      uint32_t sceneId;
      Scene* scene = PoolNew<Scene>(pools.scenes, &sceneId);
      // The last scene takes what is left: 1,200 objects give 500, 500 and 200.
      scene->objectCount = objects - first < 500 ? objects - first : 500;
      for (uint32_t i = 0; i < scene->objectCount; ++i) {
        scene->meshId[i] = meshId;
        scene->materialId[i] = materialId;
        scene->timeOffset[i] = static_cast<float>(i % 16);
        // Object i's flag is bit 7 − i mod 8 of byte i / 8, high bit first: i = 10 gives byte 1,
        // mask 0x20.
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (i % 8));
        for (uint32_t row : {kScenePositionX, kScenePositionY, kSceneRotationY}) {
          // These three rows hold curve ids, and their flag bits mark them as curves; the other
          // rows hold plain float bits. (i + row) mod 8 gives neighbouring objects and rows
          // different curves.
          scene->transform[row].slots[i] = curves[(i + row) % 8];
          scene->transform[row].curveBits[i / 8] |= bit;
        }
        // Depth from −10 to −59, repeating every 50 objects.
        scene->transform[kScenePositionZ].slots[i] = Bits(-10.0f - i % 50);
        // Covers every row from kSceneScaleX to kSceneScaleZ inclusive, each set to 0.5.
        for (uint32_t row = kSceneScaleX; row <= kSceneScaleZ; ++row)
          scene->transform[row].slots[i] = Bits(0.5f);
        scene->manipulatorCount[i] = 1;
        Manipulator& m = scene->manipulators[i][0];
        m.kind = kManipulatorXMultiplier;
        // The same ten manipulator values for every object, stored as float bits.
        const float params[10] = {4, 2.5f, 0, 0, 0, 15, 0, 0, 0, 0};
        for (int j = 0; j < 10; ++j) m.params[j] = Bits(params[j]);
      }
      // Each track holds one item, at index 0, lasting 100,000 ms.
      const uint32_t entry = TimelineItemIndex(track, 0);
      block->itemCount[track] = 1;
      block->sceneId[entry] = sceneId;
      block->length[entry] = 100000;
      // Only the first track is simple; the others are linked.
      block->layerMode[entry] = track == 0 ? kLayerModeSimple : kLayerModeLink;
      block->fov[entry] = Bits(60.0f);
      block->fogMode[entry] = kFogModeLinearNicest;
      block->fogStart[entry] = Bits(10.0f);
      block->fogEnd[entry] = Bits(80.0f);
      TimelineAddItem(0, 100000, 0, static_cast<uint8_t>(track), block);
    }
  }

  // The cube vectors, which the mesh record points into, are destroyed after this body has freed
  // the pools.
  ~BenchDocument() {
    for (IdPool* pool : {pools.scenes, pools.materials, pools.lights, pools.texNodes, pools.curves,
                         pools.dynTextures, pools.meshes, pools.images, pools.genmeshes,
                         pools.textureRefs, pools.cubemaps})
      IdPoolDestroy(pool);
    free(block);
  }
};

void BM_TimelineRenderFrame(benchmark::State& state) {
  GlStubsInstall();
  if (!InitCosTable()) state.SkipWithError("no cosine table");
  const uint32_t objects = static_cast<uint32_t>(state.range(0));
  BenchDocument doc(objects);
  // Buffer objects and two texture units let the two-pass material take its multitexture path.
  GlCaps caps = {};
  caps.vbo = 1;
  caps.textureUnits = 2;
  caps.dot3 = 1;
  uint32_t time = 100;
  // Taken after the document is built, so only the frames' calls are counted.
  uint64_t calls = glCalls;
  for (auto _ : state) {
    // A new time every frame, so the curves are evaluated rather than read from their caches.
    time = time < 90000 ? time + 1 : 100;
    // Every frame is drawn at 1024 × 768 with an aspect of 4:3.
    const uint32_t drawn = TimelineRenderFrame(
        doc.block, doc.pools.scenes, doc.pools.materials, doc.pools.lights, doc.pools.texNodes,
        doc.pools.curves, doc.pools.dynTextures, doc.pools.meshes, doc.pools.images,
        doc.pools.genmeshes, doc.pools.textureRefs, doc.pools.cubemaps, time, 1024, 768,
        4.0f / 3.0f, &caps);
    benchmark::DoNotOptimize(drawn);
  }
  calls = glCalls - calls;
  // Average calls per frame: the difference over the whole run divided by the number of frames.
  state.counters["gl_calls"] =
      benchmark::Counter(static_cast<double>(calls) / static_cast<double>(state.iterations()));
  state.counters["objects"] = objects;
}
BENCHMARK(BM_TimelineRenderFrame)
    ->ArgNames({"objects"})
    ->Arg(100)
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
