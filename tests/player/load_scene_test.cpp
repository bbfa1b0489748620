// The material and scene section loaders, fed section elements parsed from XML text.
#include "player/load_scene.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/id_pool.h"
#include "engine/manipulator.h"
#include "engine/material.h"
#include "engine/scene.h"
#include "support/pool_records.h"

namespace {

// Returns a reference to the record. A missing id is flagged as a non-fatal failure and yields one
// shared value-initialised T instead, so the field reads that follow still run and fail their own
// checks.
template <typename T>
const T& RecordOf(const PoolPtr& pool, uint32_t id) {
  static const T missing = {};
  const T* record = IdPoolGetAs<T>(id, pool.get());
  EXPECT_NE(record, nullptr) << "no record " << id;
  return record ? *record : missing;
}

std::string Value(const std::string& type, const std::string& value,
                  const std::string& name = "v") {
  // The element name defaults to "v"; the material tests pass "p".
  return "<" + name + " type=\"" + type + "\" value=\"" + value + "\"/>";
}

struct BrokenElementCase {
  const char* name;
  std::string element;  // what stands in the section before a good element
  std::string message;  // what the loader's one line says after naming the element
};

// ---- materials

TEST(LoadMaterials, LeadingParametersThenLightAndTextureSlots) {
  // Thirty-two parameters and sixteen texture slots, both at their limits, with curves at
  // parameters 17 and 25.
  std::string many = "<m type=\"3\">";
  for (int j = 0; j < 32; ++j) {
    many += Value(j == 17 || j == 25 ? "dynamic" : "static", std::to_string(j), "p");
  }
  for (int k = 0; k < 16; ++k) many += "<texture value=\"" + std::to_string(100 + k) + "\"/>";
  many += "</m>";
  // The first material has two leading parameters and then a texture that starts the slots. After
  // that only a child named exactly "texture" or "light" makes a slot: the late "p" and the
  // "Texture" are skipped.
  SectionXml xml(
      "<materials>"
      "<m type=\"26\">" +
      Value("static", "0.5", "p") + Value("dynamic", "7", "p") + "<texture value=\"3\"/>" +
      Value("static", "1", "p") + "<light value=\"2\"/>" +
      "<Texture value=\"9\"/></m>"
      "<m type=\"1\">" +
      Value("float", "4.5", "p") + Value("Static", "8", "p") + "</m>" + many +
      "<m type=\"0\"><light value=\"5\"/>" + Value("static", "1", "p") + "</m>" + "</materials>");
  PoolPtr materials = PoolOf<Material>();
  LoadMaterials(xml.Node(), materials.get(), false);
  ASSERT_EQ(materials->count, 4u);

  const Material& mixed = RecordOf<Material>(materials, 1);
  EXPECT_EQ(mixed.kind, 26u);
  EXPECT_EQ(mixed.params[0], FloatBits(0.5f));
  EXPECT_EQ(mixed.params[1], 7u);
  // Parameter j's curve bit is 0x80 >> (j % 8) in byte j / 8, so parameter 1 sets 0x40 of byte 0.
  EXPECT_EQ(mixed.curveBits[0], 0x40);
  EXPECT_EQ(mixed.slots[0], 3u);
  EXPECT_EQ(mixed.slots[1], 2u);  // the late "p" and the "Texture" are not slots
  EXPECT_EQ(mixed.slots[2], 0u);
  EXPECT_EQ(mixed.params[2], 0u);

  // Any type but the exact word "static" makes a curve id, read as an integer.
  const Material& curves = RecordOf<Material>(materials, 2);
  // "4.5" under type "float" is a curve id, so it truncates to 4.
  EXPECT_EQ(curves.params[0], 4u);
  EXPECT_EQ(curves.params[1], 8u);
  // Both parameters are curves, so 0x80 | 0x40 = 0xC0.
  EXPECT_EQ(curves.curveBits[0], 0xC0);
  EXPECT_EQ(curves.slots[0], 0u);

  const Material& full = RecordOf<Material>(materials, 3);
  EXPECT_EQ(full.params[31], FloatBits(31.0f));
  EXPECT_EQ(full.params[17], 17u);
  EXPECT_EQ(full.params[25], 25u);
  EXPECT_EQ(full.curveBits[0], 0);
  EXPECT_EQ(full.curveBits[1], 0);
  // Parameter 17 falls in byte 2 and parameter 25 in byte 3, both at bit 17 % 8 = 25 % 8 = 1,
  // which is 0x40.
  EXPECT_EQ(full.curveBits[2], 0x40);
  EXPECT_EQ(full.curveBits[3], 0x40);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(full.slots[k], uint32_t(100 + k));

  // Without leading parameters the first child already starts the slots.
  const Material& slotFirst = RecordOf<Material>(materials, 4);
  EXPECT_EQ(slotFirst.slots[0], 5u);
  // A parameter after the slots have begun is skipped.
  EXPECT_EQ(slotFirst.params[0], 0u);
}

TEST(LoadMaterials, ABrokenMaterialIsReportedAndBuildsNoPasses) {
  // Thirty-three parameters, one over the limit.
  std::string params = "<m type=\"0\">";
  for (int j = 0; j < 33; ++j) params += Value("static", "1", "p");
  params += "</m>";
  // Seventeen slots, one over the limit.
  std::string slots = "<m type=\"0\">";
  for (int k = 0; k < 17; ++k) slots += "<light value=\"1\"/>";
  slots += "</m>";
  const std::vector<BrokenElementCase> cases = {
      {"no type", "<m>" + Value("static", "1", "p") + "</m>", "missing attribute \"type\""},
      {"no children", "<m type=\"0\"/>", "material has no children"},
      {"a parameter without type", "<m type=\"0\"><p value=\"1\"/></m>",
       "missing attribute \"type\""},
      {"a slot without value", "<m type=\"0\"><texture/></m>", "missing attribute \"value\""},
      {"33 parameters", params, "material has more than 32 parameters"},
      {"17 slots", slots, "material has more than 16 slots"},
      {"text where a material belongs", "blue", "material is not an element"},
  };
  for (const BrokenElementCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A good material follows each broken one: kind 2, one constant of 0.25, and texture 4.
    SectionXml xml("<materials>" + tc.element + "<m type=\"2\">" + Value("static", "0.25", "p") +
                   "<texture value=\"4\"/></m></materials>");
    PoolPtr materials = PoolOf<Material>();
    testing::internal::CaptureStdout();
    LoadMaterials(xml.Node(), materials.get(), false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "loading.xmlz: materials section, element 1: " + tc.message + "\n");
    ASSERT_EQ(materials->count, 2u);
    const Material& broken = RecordOf<Material>(materials, 1);
    // A broken record keeps a kind at or past kMaterialKinds.
    EXPECT_GE(broken.kind, kMaterialKinds);
    // Everything but the kind must be zero, so the expected value copies the broken record's kind
    // and zeroes the rest.
    const Material nothing = {broken.kind, {}, {}, {}};
    EXPECT_EQ(memcmp(&broken, &nothing, sizeof nothing), 0);
    const Material& good = RecordOf<Material>(materials, 2);
    EXPECT_EQ(good.kind, 2u);
    EXPECT_EQ(good.params[0], FloatBits(0.25f));
    EXPECT_EQ(good.slots[0], 4u);
  }
}

// ---- scenes

// An object's attributes and its eleven fixed children: nine transform values, visibility, time.
struct ObjectXml {
  // The three attributes as text; the tests set one to "" or remove it to break an object.
  std::string type = "0", object = "1", material = "1";
  // Nine constant transform values of 1.
  std::vector<std::string> values = std::vector<std::string>(9, Value("float", "1"));
  std::string visibility = Value("float", "0");
  std::string time = Value("float", "0");
  std::string manipulators;

  // Children come in a fixed order: nine transform values, visibility, time offset, then any
  // manipulators. The first eleven are required, as the ten-child case shows.
  std::string Text() const {
    std::string out =
        "<o type=\"" + type + "\" object=\"" + object + "\" material=\"" + material + "\">";
    for (const std::string& v : values) out += v;
    return out + visibility + time + manipulators + "</o>";
  }
};

std::string SceneText(const std::vector<ObjectXml>& objects) {
  std::string out = "<scene>";
  for (const ObjectXml& o : objects) out += o.Text();
  return out + "</scene>";
}

std::string ManipulatorText(const std::string& type, const std::string& children) {
  return "<manip type=\"" + type + "\">" + children + "</manip>";
}

TEST(LoadScenes, ObjectsTransformsVisibilityAndTimeOffsets) {
  // Ten objects, so object 9 lands in the second curve-bit byte.
  std::vector<ObjectXml> objects(10);
  objects[0].type = "300";
  objects[0].object = "12";
  objects[0].material = "-1";
  for (int v = 0; v < 9; ++v) objects[0].values[v] = Value("float", std::to_string(v) + ".5");
  objects[0].visibility = Value("dynamic", "3");
  objects[0].time = Value("dynamic", "-50");
  objects[1].type = "1";
  for (int v = 0; v < 9; ++v) objects[1].values[v] = Value("dynamic", std::to_string(20 + v));
  // Object 9 has curve 4 in column 4 and a "Dynamic" constant 4 in column 0; the checks below name
  // these columns kSceneRotationY and kScenePositionX.
  objects[9].values[4] = Value("dynamic", "4");
  objects[9].values[0] = Value("Dynamic", "4");
  // The "<other/>" element loads as a second scene with no objects, since element names are not
  // checked.
  SectionXml xml("<scenes>" + SceneText(objects) + "<other/>" + "</scenes>");
  PoolPtr scenes = PoolOf<Scene>();
  LoadScenes(xml.Node(), scenes.get(), false);
  ASSERT_EQ(scenes->count, 2u);

  const Scene& scene = RecordOf<Scene>(scenes, 1);
  EXPECT_EQ(scene.objectCount, 10u);
  EXPECT_EQ(scene.objectKind[0], 44);  // the low 8 bits of 300
  EXPECT_EQ(scene.meshId[0], 12u);
  // A material of -1 read into the unsigned id wraps to all bits set.
  EXPECT_EQ(scene.materialId[0], 0xFFFFFFFFu);
  for (int v = 0; v < 9; ++v) {
    // In each column, slots[o] holds object o's value.
    EXPECT_EQ(scene.transform[v].slots[0], FloatBits(float(v) + 0.5f)) << v;
    EXPECT_EQ(scene.transform[v].slots[1], uint32_t(20 + v)) << v;
  }
  // The visibility value is an integer and the time offset a real, whatever their "type".
  EXPECT_EQ(scene.visibilityCurve[0], 3u);
  EXPECT_EQ(scene.timeOffset[0], -50.0f);
  EXPECT_EQ(scene.visibilityCurve[1], 0u);
  EXPECT_EQ(scene.objectKind[1], kObjectKindGenmesh);
  EXPECT_EQ(scene.manipulatorCount[0], 0);

  // Object 1's bit is 0x40 of byte 0 in every column; object 9's rotation about Y is 0x40 of
  // byte 1 in that column only ("Dynamic" is a constant).
  for (int v = 0; v < 9; ++v) {
    // Object o's bit is 0x80 >> (o % 8) in byte o / 8, and 1 % 8 = 9 % 8 = 1 gives 0x40 in both
    // bytes.
    const uint8_t byte0 = 0x40;
    const uint8_t byte1 = v == kSceneRotationY ? 0x40 : 0x00;
    EXPECT_EQ(scene.transform[v].curveBits[0], byte0) << v;
    EXPECT_EQ(scene.transform[v].curveBits[1], byte1) << v;
  }
  EXPECT_EQ(scene.transform[kSceneRotationY].slots[9], 4u);
  EXPECT_EQ(scene.transform[kScenePositionX].slots[9], FloatBits(4.0f));

  EXPECT_EQ(RecordOf<Scene>(scenes, 2).objectCount, 0u);
}

TEST(LoadScenes, Manipulators) {
  ObjectXml object;
  // Eleven values: constants 0.25 to 9.25, then curve id 10 as the last.
  std::string tenParams;
  for (int j = 0; j < 11; ++j) {
    tenParams += Value(j == 10 ? "dynamic" : "float", std::to_string(j) + (j == 10 ? "" : ".25"));
  }
  // Seven manipulators, the most one object may hold.
  object.manipulators =
      ManipulatorText("3", "<manipulator type=\"1\" model=\"2.9\"/>" + Value("float", "6")) +
      ManipulatorText("0",
                      "<Manipulator type=\"1\" model=\"2\" value=\"3\"/>" + Value("dynamic", "8")) +
      ManipulatorText("2", Value("float", "1") + Value("float", "2") + Value("float", "3")) +
      ManipulatorText("1", tenParams) + ManipulatorText("7", "") +
      ManipulatorText("3", "<manipulator type=\"-0.9\" model=\"-1.5\"/>") +
      ManipulatorText("3", "<manipulator type=\"256.7\" model=\"4294967808\"/>");
  SectionXml xml("<scenes>" + SceneText({object}) + "</scenes>");
  PoolPtr scenes = PoolOf<Scene>();
  LoadScenes(xml.Node(), scenes.get(), false);
  const Scene& scene = RecordOf<Scene>(scenes, 1);
  ASSERT_EQ(scene.manipulatorCount[0], 7);
  const Manipulator* m = scene.manipulators[0];

  EXPECT_EQ(m[0].kind, kManipulatorModelPlacer);
  EXPECT_EQ(m[0].modelIsGenmesh, 1);
  EXPECT_EQ(m[0].modelId, 2u);  // 2.9 truncated
  // The child after the model element is parameter 0.
  EXPECT_EQ(m[0].params[0], FloatBits(6.0f));

  // Only the exact name "manipulator" is the model element; otherwise the child is parameter 0.
  EXPECT_EQ(m[1].kind, kManipulatorXyzMultiplier);
  EXPECT_EQ(m[1].modelId, 0u);
  // The "Manipulator" child is not the model element, so its value 3 becomes parameter 0. It is a
  // constant because its type "1" is not "dynamic".
  EXPECT_EQ(m[1].params[0], FloatBits(3.0f));
  EXPECT_EQ(m[1].params[1], 8u);
  EXPECT_EQ(m[1].curveBits[0], 0x40);

  EXPECT_EQ(m[2].params[2], FloatBits(3.0f));
  // Parameters past those given stay zero.
  for (int j = 3; j < 6; ++j) EXPECT_EQ(m[2].params[j], FloatBits(0.0f)) << j;
  EXPECT_EQ(m[2].curveBits[0], 0);

  EXPECT_EQ(m[3].params[9], FloatBits(9.25f));
  EXPECT_EQ(m[3].params[10], 10u);
  EXPECT_EQ(m[3].curveBits[0], 0);
  // Parameter 10 falls in byte 1, at 0x80 >> 2 = 0x20.
  EXPECT_EQ(m[3].curveBits[1], 0x20);

  // An unknown kind with no children still loads, and unlike a Model placer it needs no model
  // element.
  EXPECT_EQ(m[4].kind, 7u);
  EXPECT_EQ(m[4].params[0], 0u);

  // Truncated toward zero; the fields keep the low bits.
  EXPECT_EQ(m[5].modelIsGenmesh, 0);
  // "-0.9" truncates to 0 for the genmesh flag, and "-1.5" truncates to -1, which wraps to all
  // bits set.
  EXPECT_EQ(m[5].modelId, 0xFFFFFFFFu);
  // Type 256.7 truncates to 256, whose low 8 bits are 0.
  EXPECT_EQ(m[6].modelIsGenmesh, 0);
  EXPECT_EQ(m[6].modelId, 512u);  // 2^32 + 512, exact as a float
}

TEST(LoadScenes, ABrokenSceneIsReportedAndDrawsNothing) {
  ObjectXml tenChildren;
  // An empty time child leaves the object with ten children.
  tenChildren.time = "";
  ObjectXml noMaterial;
  noMaterial.material = "";
  std::string noMaterialText = noMaterial.Text();
  // " material=\"\"" is 12 characters, so the replace drops the whole attribute.
  noMaterialText.replace(noMaterialText.find(" material=\"\""), 12, "");
  ObjectXml textChild;
  // Text in place of transform value 3.
  textChild.values[3] = "x";
  ObjectXml eightManipulators;
  // Eight manipulators, one over the limit of seven.
  for (int m = 0; m < 8; ++m) eightManipulators.manipulators += ManipulatorText("0", "");
  ObjectXml manyParams;
  std::string params;
  for (int j = 0; j < 33; ++j) params += Value("float", "1");
  manyParams.manipulators = ManipulatorText("0", params);
  ObjectXml placerWithoutModel;
  // A Model placer whose only child is a value, with no model element.
  placerWithoutModel.manipulators = ManipulatorText("3", Value("float", "1"));
  ObjectXml modelWithoutId;
  modelWithoutId.manipulators = ManipulatorText("3", "<manipulator type=\"0\"/>");
  ObjectXml paramWithoutType;
  paramWithoutType.manipulators = ManipulatorText("0", "<v value=\"1\"/>");
  ObjectXml visibilityWithoutValue;
  visibilityWithoutValue.visibility = "<v type=\"dynamic\"/>";
  std::string tooMany = "<scene>";
  // kSceneMaxObjects + 1 objects, one over the limit.
  for (uint32_t i = 0; i <= kSceneMaxObjects; ++i) tooMany += ObjectXml().Text();
  tooMany += "</scene>";

  // Objects are numbered from 1 within their scene, so the ten-child object, second in its scene,
  // is reported as object 2.
  const std::vector<BrokenElementCase> cases = {
      {"an object of ten children", SceneText({ObjectXml(), tenChildren}),
       "scene object 2 has 10 children; it needs 11"},
      {"an object without material", "<scene>" + noMaterialText + "</scene>",
       "missing attribute \"material\""},
      {"text where a value belongs", SceneText({textChild}),
       "scene object value is not an element"},
      {"a visibility without value", SceneText({visibilityWithoutValue}),
       "missing attribute \"value\""},
      {"eight manipulators", SceneText({eightManipulators}),
       "scene object 1 has more than 7 manipulators"},
      {"33 manipulator parameters", SceneText({manyParams}),
       "manipulator has more than 32 parameters"},
      {"a Model placer without a model", SceneText({placerWithoutModel}),
       "\"Model placer\" manipulator has no model"},
      {"a model element without model", SceneText({modelWithoutId}), "missing attribute \"model\""},
      {"a parameter without type", SceneText({paramWithoutType}), "missing attribute \"type\""},
      {"513 objects", tooMany, "scene has more than 512 objects"},
      {"text where an object belongs", "<scene>cube</scene>", "scene object is not an element"},
  };
  ObjectXml good;
  good.object = "5";
  // The good scene's object uses mesh 5 and has one manipulator whose parameter 0 is curve 2.
  good.manipulators = ManipulatorText("1", Value("dynamic", "2"));
  for (const BrokenElementCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    SectionXml xml("<scenes>" + tc.element + SceneText({good}) + "</scenes>");
    PoolPtr scenes = PoolOf<Scene>();
    testing::internal::CaptureStdout();
    LoadScenes(xml.Node(), scenes.get(), false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "loading.xmlz: scenes section, element 1: " + tc.message + "\n");
    ASSERT_EQ(scenes->count, 2u);
    const Scene& broken = RecordOf<Scene>(scenes, 1);
    // The broken scene keeps its id but holds no objects.
    EXPECT_EQ(broken.objectCount, 0u);
    const Scene& next = RecordOf<Scene>(scenes, 2);
    EXPECT_EQ(next.objectCount, 1u);
    EXPECT_EQ(next.meshId[0], 5u);
    EXPECT_EQ(next.manipulatorCount[0], 1);
    EXPECT_EQ(next.manipulators[0][0].params[0], 2u);
    // The good manipulator's parameter 0 is a curve, so bit 0x80 of byte 0 is set.
    EXPECT_EQ(next.manipulators[0][0].curveBits[0], 0x80);
  }
}

}  // namespace
