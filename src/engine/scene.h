// Scene records. A Scene is one document scene: up to 512 objects in parallel arrays, filled by the
// scene section loader and drawn by scene drawing once per timeline item that shows it. Scene
// drawing makes a one-instance InstanceList per object, each of the object's manipulators turns the
// list into a new one (manipulator.h, which holds the Instance records they work on), and the mesh
// is drawn once per instance of the last list in each pass.
#pragma once

#include <cstdint>

#include "engine/manipulator.h"

constexpr uint32_t kSceneMaxObjects = 512;
constexpr uint32_t kSceneMaxManipulators = 7;

// Scene::objectKind values; any other value is never drawn.
constexpr uint8_t kObjectKindModel = 0;
constexpr uint8_t kObjectKindGenmesh = 1;

// Transform rows of Scene::transform, in document order.
enum SceneTransform : uint32_t {
  kScenePositionX,
  kScenePositionY,
  kScenePositionZ,
  kSceneRotationX,
  kSceneRotationY,
  kSceneRotationZ,
  kSceneScaleX,
  kSceneScaleY,
  kSceneScaleZ,
  kSceneTransformCount
};

// One animatable value per object: a float constant or, where the object's bit is set (mask
// 0x80 >> (i % 8) of byte i / 8), a Curve id.
struct SceneParamColumn {
  uint32_t slots[kSceneMaxObjects];
  uint8_t curveBits[kSceneMaxObjects / 8];
};

// Entry i of every array is object i (a SceneObject); the record is an element of the document's
// scene pool.
struct Scene {
  uint32_t objectCount;
  uint8_t objectKind[kSceneMaxObjects];
  uint32_t meshId[kSceneMaxObjects];  // in the pool that objectKind selects
  uint32_t materialId[kSceneMaxObjects];
  SceneParamColumn transform[kSceneTransformCount];
  uint32_t visibilityCurve[kSceneMaxObjects];  // Curve id; 0 always visible
  float timeOffset[kSceneMaxObjects];          // added to the scene time, 1/100 s
  uint8_t manipulatorCount[kSceneMaxObjects];
  Manipulator manipulators[kSceneMaxObjects][kSceneMaxManipulators];
};
