#include "engine/scene_render.h"

#include <GL/glew.h>

#include <cstdlib>
#include <cstring>

#include "engine/curve.h"
#include "engine/gl_caps.h"
#include "engine/id_pool.h"
#include "engine/manipulator.h"
#include "engine/numeric.h"
#include "engine/material.h"
#include "engine/mesh.h"
#include "engine/pass_bump.h"
#include "engine/pass_state.h"
#include "engine/records.h"
#include "engine/scene.h"

const char kObjectKindNames[2][32] = {"Model", "Genmesh"};

namespace {

// Parameters evaluated for each manipulator kind; a kind the program does not know gets none.
constexpr uint32_t kManipulatorParamCounts[4] = {12, 10, 3, 9};

// Texture coordinates for meshes that have none: zeros, so a textured pass draws such a mesh in
// the colour of its texture's corner texel instead of reading a missing array. Grown on demand
// and kept for the run.
float* zeroTexCoords = nullptr;
uint32_t zeroTexCoordVertices = 0;

const float* ZeroTexCoords(uint32_t vertexCount) {
  if (vertexCount > zeroTexCoordVertices) {
    float* grown = static_cast<float*>(calloc(size_t{vertexCount} * 2, sizeof(float)));
    if (!grown) return nullptr;
    free(zeroTexCoords);
    zeroTexCoords = grown;
    zeroTexCoordVertices = vertexCount;
  }
  return zeroTexCoords;
}

bool CurveBit(const uint8_t* bits, uint32_t j) { return (bits[j / 8] & (0x80 >> (j % 8))) != 0; }

// The object time: the scene time plus the object's offset, truncated toward zero, of which the
// low 32 bits count (an offset below -1 wraps to the end of the unsigned range).
uint32_t ObjectTime(float sceneTime, float timeOffset) {
  const int64_t t = TruncSaturate64(double{sceneTime} + double{timeOffset});
  return static_cast<uint32_t>(static_cast<uint64_t>(t));
}

InstanceList* InstanceListFirst(const Scene* scene, uint32_t object, uint32_t t,
                                const IdPool* curves) {
  InstanceList* list = static_cast<InstanceList*>(malloc(sizeof(InstanceList)));
  Instance* instance = static_cast<Instance*>(malloc(sizeof(Instance)));
  if (!list || !instance) {
    free(list);
    free(instance);
    return nullptr;
  }
  float values[kSceneTransformCount];
  for (uint32_t v = 0; v < kSceneTransformCount; ++v) {
    const SceneParamColumn& column = scene->transform[v];
    values[v] = ParamValueGet(column.slots[object], CurveBit(column.curveBits, object), t, curves);
  }
  memcpy(instance->position, values, sizeof instance->position);
  memcpy(instance->rotation, values + 3, sizeof instance->rotation);
  memcpy(instance->scale, values + 6, sizeof instance->scale);
  list->instances = instance;
  list->count = 1;
  return list;
}

// Applies the object's manipulators in order. Null when memory ran out (the list is gone then).
InstanceList* ManipulatorsApply(const Scene* scene, uint32_t object, InstanceList* list, Mesh* mesh,
                                IdPool* meshes, IdPool* genmeshes, IdPool* curves, uint32_t t,
                                uint8_t vboMode) {
  uint32_t count = scene->manipulatorCount[object];
  if (count > kSceneMaxManipulators) count = kSceneMaxManipulators;
  for (uint32_t m = 0; m < count && list; ++m) {
    const Manipulator& manipulator = scene->manipulators[object][m];
    const uint32_t paramCount =
        manipulator.kind < 4 ? kManipulatorParamCounts[manipulator.kind] : 0;
    float params[32] = {};
    for (uint32_t j = 0; j < paramCount; ++j)
      params[j] =
          ParamValueGet(manipulator.params[j], CurveBit(manipulator.curveBits, j), t, curves);
    Mesh* model = nullptr;
    if (manipulator.kind == kManipulatorModelPlacer && manipulator.modelId != 0) {
      if (manipulator.modelIsGenmesh) {
        Genmesh* g = IdPoolGetAs<Genmesh>(manipulator.modelId, genmeshes);
        if (g) {
          GenmeshUpdate(manipulator.modelId, genmeshes, curves, t);
          model = &g->mesh;
        }
      } else {
        model = IdPoolGetAs<Mesh>(manipulator.modelId, meshes);
      }
    }
    list = ManipulatorApply(list, manipulator.kind, params, mesh, vboMode, model);
  }
  return list;
}

void InstanceListFree(InstanceList* list) {
  if (!list) return;
  free(list->instances);
  free(list);
}

// How one object's arrays are fed.
struct ObjectArrays {
  bool fromBuffers;       // positions, normals and indices from the mesh's buffer objects
  bool texFromBuffers;    // texture coordinates from buffer objects
  bool texCoordsMissing;  // no set at all: zeros stand in
};

// Step 6: enables and points the vertex and normal arrays and writes meshTexCoordSources.
// False when a mesh without texture coordinates could not get its zeros.
bool ObjectArraysSet(const Mesh* mesh, const ObjectArrays& arrays) {
  glEnableClientState(GL_NORMAL_ARRAY);
  glEnableClientState(GL_VERTEX_ARRAY);
  const bool copies = ripplerCopies.positions != nullptr;
  if (arrays.fromBuffers) {
    glBindBufferARB(GL_ARRAY_BUFFER_ARB, copies ? ripplerCopies.positionVbo : mesh->positionVbo);
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    glBindBufferARB(GL_ARRAY_BUFFER_ARB, copies ? ripplerCopies.normalVbo : mesh->normalVbo);
    glNormalPointer(GL_FLOAT, 0, nullptr);
  } else {
    // A buffer left bound (by a model, a loader or another document drawn with buffer objects)
    // would turn these client pointers into offsets.
    if (glBindBufferARB) {
      glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
      glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    }
    glVertexPointer(3, GL_FLOAT, 0, copies ? ripplerCopies.positions : mesh->positions);
    glNormalPointer(GL_FLOAT, 0, copies ? ripplerCopies.normals : mesh->normals);
  }

  if (arrays.texCoordsMissing) {
    const float* zeros = ZeroTexCoords(mesh->vertexCount);
    if (!zeros) return false;
    for (int s = 0; s < 4; ++s) meshTexCoordSources.texCoordPointers[s] = zeros;
    return true;
  }
  // A set the mesh lacks is replaced by its set 0.
  for (int s = 0; s < 4; ++s) {
    const int source = mesh->texCoordSetCount > s ? s : 0;
    if (arrays.texFromBuffers)
      meshTexCoordSources.texCoordBuffers[s] = mesh->texCoordVbos[source];
    else
      meshTexCoordSources.texCoordPointers[s] = mesh->texCoords[source];
  }
  return true;
}

void InstanceDraw(const Instance& instance, const Mesh* mesh, bool fromBuffers, bool embm) {
  glPushMatrix();
  glTranslatef(instance.position[0], instance.position[1], instance.position[2]);
  glRotatef(instance.rotation[0], 1.0f, 0.0f, 0.0f);
  glRotatef(instance.rotation[1], 0.0f, 1.0f, 0.0f);
  glRotatef(instance.rotation[2], 0.0f, 0.0f, 1.0f);
  glScalef(instance.scale[0], instance.scale[1], instance.scale[2]);
  const GLvoid* indices = fromBuffers ? nullptr : mesh->indices;
  const GLsizei count = static_cast<GLsizei>(mesh->indexCount);
  if (embm) {
    // The environment is looked up at each vertex's screen position, which only the current
    // matrices give; the coordinates come from the mesh's own positions.
    float* coords = EmbmScreenCoords(mesh->positions, mesh->vertexCount);
    if (coords) {
      glClientActiveTextureARB(GL_TEXTURE1_ARB);
      if (fromBuffers) glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
      glTexCoordPointer(4, GL_FLOAT, 0, coords);
      glClientActiveTextureARB(GL_TEXTURE0_ARB);
      glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, indices);
      free(coords);
    }
  } else {
    glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, indices);
  }
  glPopMatrix();
}

}  // namespace

void SceneRender(Scene* scene, IdPool* materials, IdPool* lights, IdPool* texNodes, IdPool* curves,
                 IdPool* dynTextures, IdPool* meshes, IdPool* images, IdPool* genmeshes,
                 IdPool* textureRefs, IdPool* cubemaps, uint32_t time, float cameraRotY,
                 float cameraRotZ, const GlCaps* caps) {
  ripplerCopies = {nullptr, nullptr, 0, 0};
  uint32_t objectCount = scene->objectCount;
  if (objectCount == 0) return;
  if (objectCount > kSceneMaxObjects) objectCount = kSceneMaxObjects;
  const float sceneTime = static_cast<float>(time);

  for (uint32_t i = 0; i < objectCount; ++i) {
    const uint32_t t = ObjectTime(sceneTime, scene->timeOffset[i]);

    // A visibility value of 1.0 or NaN draws the object; a curve id naming nothing gives 0.0.
    if (scene->visibilityCurve[i] != 0 &&
        ParamValueGet(scene->visibilityCurve[i], true, t, curves) < 1.0f)
      continue;

    Mesh* mesh = nullptr;
    const bool isGenmesh = scene->objectKind[i] == kObjectKindGenmesh;
    if (scene->objectKind[i] == kObjectKindModel) {
      mesh = IdPoolGetAs<Mesh>(scene->meshId[i], meshes);
    } else if (isGenmesh) {
      Genmesh* g = IdPoolGetAs<Genmesh>(scene->meshId[i], genmeshes);
      if (g) {
        GenmeshUpdate(scene->meshId[i], genmeshes, curves, t);
        mesh = &g->mesh;
      }
    }
    // A mesh without arrays (a generated mesh of an unknown kind) has nothing to draw.
    if (!mesh || !mesh->positions || !mesh->normals || !mesh->indices) continue;

    InstanceList* list = InstanceListFirst(scene, i, t, curves);
    if (list)
      list = ManipulatorsApply(scene, i, list, mesh, meshes, genmeshes, curves, t, caps->vbo);

    ObjectArrays arrays;
    arrays.fromBuffers = !isGenmesh && caps->vbo == 1 && mesh->positionVbo != 0 &&
                         mesh->normalVbo != 0 && mesh->indexVbo != 0;
    arrays.texCoordsMissing = mesh->texCoordSetCount == 0 || !mesh->texCoords[0];
    arrays.texFromBuffers =
        arrays.fromBuffers && !arrays.texCoordsMissing && mesh->texCoordVbos[0] != 0;
    // Copies made by a "Rippler" are drawn from their buffers only where the mesh draws from its
    // own; otherwise from client memory.
    const bool arraysReady = ObjectArraysSet(mesh, arrays);

    const Material* material = IdPoolGetAs<Material>(scene->materialId[i], materials);
    PassList* passes = nullptr;
    if (list && material && arraysReady) {
      passes = MaterialBuildPasses(scene->materialId[i], materials, caps);
      GlCaps passCaps = *caps;
      passCaps.vbo = arrays.texFromBuffers ? 1 : 0;
      const bool embm = !isGenmesh && material->kind == kMaterialKindEmbm;
      for (uint32_t p = 0; passes && p < passes->count; ++p) {
        MaterialPassApply(passes->passes[p], lights, texNodes, curves, dynTextures, images,
                          textureRefs, cubemaps, t, cameraRotY, cameraRotZ, &passCaps);
        if (arrays.fromBuffers) glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, mesh->indexVbo);
        for (uint32_t n = 0; n < list->count; ++n)
          InstanceDraw(list->instances[n], mesh, arrays.fromBuffers, embm);
      }
    }

    PassListFree(passes);
    InstanceListFree(list);
    RipplerCopiesRelease(caps->vbo);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
  }
}
