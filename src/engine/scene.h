// Scene records. An Instance is one placement of a scene object's mesh; scene drawing makes a
// one-instance InstanceList per object, each of the object's manipulators turns the list into a
// new one (manipulator.h), and the mesh is drawn once per instance of the last list in each pass.
// Lists and their arrays are heap blocks made and released within the drawing of one object.
#pragma once

#include <cstdint>

struct Instance {
  float position[3];  // x, y, z
  float rotation[3];  // degrees about X, Y and Z
  float scale[3];     // x, y, z
};

struct InstanceList {
  Instance* instances;  // heap array of `count` instances
  uint32_t count;
};
