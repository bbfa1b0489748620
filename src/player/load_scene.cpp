/*
 * Reads the material and scene sections. LoadMaterials and LoadScenes add one record per section
 * child, prepare it, and call LoadMaterial or LoadScene; on failure the record becomes a material
 * of kind kMaterialNone or a scene with no objects. A scene reads its objects in order, each with
 * fixed transform, visibility and time-offset children followed by up to kSceneMaxManipulators
 * manipulators. A value that names a curve sets its bit in a bit array, most significant bit
 * first, through BitSet.
 */
#include "player/load_scene.h"

#include <tinyxml.h>

#include <cstring>

#include "engine/curve.h"
#include "engine/id_pool.h"
#include "engine/manipulator.h"
#include "engine/material.h"
#include "engine/scene.h"
#include "player/document_read.h"
#include "player/load_common.h"
#include "player/progress_frames.h"

namespace {

constexpr int kManipulatorParams = 32;
constexpr int kSceneObjectFixedChildren = 11;

// Index 9 sets 0x40 in byte 1. It only ORs bits in, so each array must be cleared before reading.
void BitSet(uint8_t* bits, uint32_t index) { bits[index / 8] |= uint8_t(0x80 >> (index % 8)); }

bool LoadMaterial(const TiXmlNode* node, const DocumentSite* site, Material* material) {
  const TiXmlElement* element = ElementOrReport(node, site, "material");
  if (!element) return false;
  int32_t kind;
  if (!ReadIntAttribute(element, "type", site, &kind)) return false;
  material->kind = uint32_t(kind);
  // Cleared here because BitSet only adds bits.
  memset(material->curveBits, 0, sizeof material->curveBits);
  const TiXmlNode* child = element->FirstChild();
  if (!child) {
    DocumentReport(site, "material has no children");
    return false;
  }
  uint32_t j = 0;
  // ElementNamed has confirmed an element, so ToElement in the loop gives no null.
  for (; child && ElementNamed(child, "p"); child = child->NextSibling(), ++j) {
    // Checked before storing, so params is written at most kMaterialParams times.
    if (j == kMaterialParams) {
      DocumentReport(site, "material has more than %d parameters", kMaterialParams);
      return false;
    }
    bool isCurve = false;
    if (!ReadParamValue(child->ToElement(), kParamFormStatic, site, &material->params[j],
                        &isCurve)) {
      return false;
    }
    if (isCurve) BitSet(material->curveBits, j);
  }
  // Slots come from every "light" and "texture" after the leading parameters, in document order;
  // other children there, a late "p" included, are not read.
  uint32_t k = 0;
  for (; child; child = child->NextSibling()) {
    if (!ElementNamed(child, "light") && !ElementNamed(child, "texture")) continue;
    if (k == kMaterialSlots) {
      DocumentReport(site, "material has more than %d slots", kMaterialSlots);
      return false;
    }
    int32_t id;
    // The slot holds the child's "value" attribute as an id.
    if (!ReadIntAttribute(child->ToElement(), "value", site, &id)) return false;
    material->slots[k++] = uint32_t(id);
  }
  return true;
}

// A transform value, with object i's bit in its column.
bool ReadSceneParam(const TiXmlNode* node, uint32_t i, const DocumentSite* site,
                    SceneParamColumn* column) {
  const TiXmlElement* element = ElementOrReport(node, site, "scene object value");
  if (!element) return false;
  bool isCurve = false;
  // Entry i of each column belongs to object i.
  if (!ReadParamValue(element, kParamFormDynamic, site, &column->slots[i], &isCurve)) return false;
  if (isCurve) BitSet(column->curveBits, i);
  return true;
}

// The optional model element's numbers are reals truncated toward zero; the stored fields keep
// the low bits.
bool ReadManipulatorModel(const TiXmlElement* model, const DocumentSite* site, Manipulator* m) {
  float type, id;
  if (!ReadRealAttribute(model, "type", site, &type)) return false;
  if (!ReadRealAttribute(model, "model", site, &id)) return false;
  m->modelIsGenmesh = uint8_t(TruncSaturate64(type));
  m->modelId = uint32_t(TruncSaturate64(id));
  return true;
}

bool LoadManipulator(const TiXmlNode* node, const DocumentSite* site, Manipulator* m) {
  const TiXmlElement* element = ElementOrReport(node, site, "manipulator");
  if (!element) return false;
  // Cleared whole, so a model or parameters the document leaves out read as 0 rather than as
  // whatever the pool's memory held.
  memset(m, 0, sizeof *m);
  int32_t kind;
  if (!ReadIntAttribute(element, "type", site, &kind)) return false;
  m->kind = uint32_t(kind);
  const TiXmlNode* child = element->FirstChild();
  bool hasModel = false;
  // Only a first child that is an element named "manipulator" counts as the model; any other first
  // child is read as a parameter.
  if (child && strcmp(child->Value(), "manipulator") == 0 && child->ToElement()) {
    if (!ReadManipulatorModel(child->ToElement(), site, m)) return false;
    hasModel = true;
    child = child->NextSibling();
  }
  // Checked after the model read, so a model placer whose model element is broken fails on that
  // read instead.
  if (m->kind == kManipulatorModelPlacer && !hasModel) {
    DocumentReport(site, "\"Model placer\" manipulator has no model");
    return false;
  }
  // Every remaining child is a parameter, in order, and must be an element.
  for (uint32_t j = 0; child; child = child->NextSibling(), ++j) {
    if (j == kManipulatorParams) {
      DocumentReport(site, "manipulator has more than %d parameters", kManipulatorParams);
      return false;
    }
    const TiXmlElement* param = ElementOrReport(child, site, "manipulator parameter");
    if (!param) return false;
    bool isCurve = false;
    if (!ReadParamValue(param, kParamFormDynamic, site, &m->params[j], &isCurve)) return false;
    if (isCurve) BitSet(m->curveBits, j);
  }
  return true;
}

bool LoadSceneObject(const TiXmlElement* element, uint32_t i, const DocumentSite* site,
                     Scene* scene) {
  int32_t kind, meshId, materialId;
  if (!ReadIntAttribute(element, "type", site, &kind)) return false;
  if (!ReadIntAttribute(element, "object", site, &meshId)) return false;
  if (!ReadIntAttribute(element, "material", site, &materialId)) return false;
  // Stored even if a later child fails; LoadScenes then drops the whole scene's objects.
  scene->objectKind[i] = uint8_t(kind);
  scene->meshId[i] = uint32_t(meshId);
  scene->materialId[i] = uint32_t(materialId);
  const TiXmlNode* child = element->FirstChild();
  // Children 0 to kSceneTransformCount - 1 fill the transform columns, the next gives the
  // visibility curve id, and any later ones up to the 11th are read into timeOffset[i].
  for (int position = 0; position < kSceneObjectFixedChildren; ++position) {
    if (!child) {
      DocumentReport(site, "scene object %u has %d children; it needs %d", i + 1, position,
                     kSceneObjectFixedChildren);
      return false;
    }
    if (position < int(kSceneTransformCount)) {
      if (!ReadSceneParam(child, i, site, &scene->transform[position])) return false;
    } else {
      // Visibility and time offset take only "value"; their "type" is not read.
      const TiXmlElement* value = ElementOrReport(child, site, "scene object value");
      if (!value) return false;
      if (position == int(kSceneTransformCount)) {
        int32_t curveId;
        if (!ReadIntAttribute(value, "value", site, &curveId)) return false;
        scene->visibilityCurve[i] = uint32_t(curveId);
      } else if (!ReadRealAttribute(value, "value", site, &scene->timeOffset[i])) {
        return false;
      }
    }
    child = child->NextSibling();
  }
  // Raised after each manipulator reads in full, so it counts only complete ones.
  scene->manipulatorCount[i] = 0;
  for (uint32_t m = 0; child; child = child->NextSibling(), ++m) {
    if (m == kSceneMaxManipulators) {
      DocumentReport(site, "scene object %u has more than %u manipulators", i + 1,
                     kSceneMaxManipulators);
      return false;
    }
    if (!LoadManipulator(child, site, &scene->manipulators[i][m])) return false;
    scene->manipulatorCount[i] = uint8_t(m + 1);
  }
  return true;
}

bool LoadScene(const TiXmlNode* node, const DocumentSite* site, Scene* scene) {
  const TiXmlElement* element = ElementOrReport(node, site, "scene");
  if (!element) return false;
  for (const TiXmlNode* child = element->FirstChild(); child; child = child->NextSibling()) {
    // objectCount starts at 0 from LoadScenes; each object's index is the count before it.
    const uint32_t i = scene->objectCount;
    if (i == kSceneMaxObjects) {
      DocumentReport(site, "scene has more than %u objects", kSceneMaxObjects);
      return false;
    }
    const TiXmlElement* object = ElementOrReport(child, site, "scene object");
    if (!object) return false;
    if (!LoadSceneObject(object, i, site, scene)) return false;
    // Raised only after the object loads; a failure leaves the count at the objects read so far.
    scene->objectCount = i + 1;
  }
  return true;
}

// A material of a kind past the table builds no passes, so its objects draw nothing.
constexpr uint32_t kMaterialNone = kMaterialKinds;

}  // namespace

void LoadMaterials(const TiXmlNode* section, IdPool* materials, bool demo) {
  DocumentSite site = {DocumentName(demo), "materials", 0};
  for (const TiXmlNode* node = section->FirstChild(); node; node = node->NextSibling()) {
    ++site.element;
    Material* material = static_cast<Material*>(SectionRecordAdd(materials, &site));
    if (material) {
      // Cleared before reading so unread params and slots are 0, and again after a failure to drop
      // the partial contents.
      memset(material, 0, sizeof *material);
      if (!LoadMaterial(node, &site, material)) {
        memset(material, 0, sizeof *material);
        material->kind = kMaterialNone;
      }
    }
    DocumentElementLoaded(demo);
  }
}

void LoadScenes(const TiXmlNode* section, IdPool* scenes, bool demo) {
  DocumentSite site = {DocumentName(demo), "scenes", 0};
  for (const TiXmlNode* node = section->FirstChild(); node; node = node->NextSibling()) {
    ++site.element;
    Scene* scene = static_cast<Scene*>(SectionRecordAdd(scenes, &site));
    if (scene) {
      // Only what the objects read is cleared: a scene record is over half a megabyte, most of it
      // manipulator room that few objects use.
      for (SceneParamColumn& column : scene->transform) {
        // These bits must start at 0 because ReadSceneParam only ORs bits in; manipulator bits are
        // cleared by LoadManipulator's own memset.
        memset(column.curveBits, 0, sizeof column.curveBits);
      }
      scene->objectCount = 0;
      // A scene that fails anywhere keeps no objects, not even those read before the fault.
      if (!LoadScene(node, &site, scene)) scene->objectCount = 0;
    }
    DocumentElementLoaded(demo);
  }
}
