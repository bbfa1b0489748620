#include "player/load_timeline.h"

#include <cstdio>
#include <cstring>

#include "engine/timeline.h"
#include "player/document_read.h"
#include "player/progress_frames.h"

void TimelineBlockClear(TimelineBlock* block) {
  memset(block->itemCount, 0, sizeof(block->itemCount));
  memset(block->itemEnd, 0, sizeof(block->itemEnd));
  memset(block->buckets, 0, sizeof(block->buckets));
}

namespace {

constexpr int kTimelineSection = 13;
constexpr int kMusicSection = 14;
// A field of view for an item that could not be read: it draws no scene, but its projection is
// still set up, and a finite matrix is wanted there.
constexpr float kEmptyItemFov = 45.0f;

uint32_t FloatBits(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// The n-th child (0-based) of an element, when it is an element; reports it otherwise.
const TiXmlElement* ItemChild(const TiXmlNode* parent, int n, const char* what,
                              const DocumentSite* site) {
  const TiXmlNode* child = parent->FirstChild();
  for (int i = 0; child && i < n; ++i) child = child->NextSibling();
  const TiXmlElement* element = child ? child->ToElement() : nullptr;
  if (!element)
    DocumentReport(site, "%s (child %d) is %s", what, n + 1, child ? "not an element" : "missing");
  return element;
}

bool ReadParam(const TiXmlNode* item, int n, const char* what, const DocumentSite* site,
               uint32_t* slot, uint8_t* flag) {
  const TiXmlElement* child = ItemChild(item, n, what, site);
  bool isCurve = false;
  bool ok = child && ReadParamValue(child, kParamFormDynamic, site, slot, &isCurve);
  *flag = isCurve ? 1 : 0;
  return ok;
}

bool ReadProjection(const TiXmlNode* item, const DocumentSite* site, TimelineBlock* block,
                    uint32_t i) {
  const TiXmlElement* child = ItemChild(item, 6, "the projection", site);
  const char* type = child ? ReadTextAttribute(child, "type", site) : nullptr;
  if (!type) return false;
  if (strcmp(type, "dynamic") == 0) {
    block->projection[i] = 2;
  } else if (strcmp(type, "ortographic") == 0) {
    block->projection[i] = 1;
    return true;  // the field of view is not read
  } else {
    block->projection[i] = 0;
  }
  const char* value = ReadTextAttribute(child, "value", site);
  if (!value) return false;
  block->fov[i] =
      block->projection[i] == 2 ? uint32_t(ParseIntText(value)) : FloatBits(ParseRealText(value));
  return true;
}

bool ReadFog(const TiXmlNode* item, const DocumentSite* site, TimelineBlock* block, uint32_t i) {
  const TiXmlElement* fog = ItemChild(item, 7, "the fog element", site);
  int32_t mode = 0;
  if (!fog || !ReadIntAttribute(fog, "type", site, &mode)) return false;
  block->fogMode[i] = int8_t(uint8_t(mode));  // the low 8 bits, as a signed byte
  if (block->fogMode[i] <= 0) return true;
  if (!ReadParam(fog, 0, "the fog density", site, &block->fogDensity[i],
                 &block->fogDensityIsCurve[i]) ||
      !ReadParam(fog, 1, "the fog start", site, &block->fogStart[i], &block->fogStartIsCurve[i]) ||
      !ReadParam(fog, 2, "the fog end", site, &block->fogEnd[i], &block->fogEndIsCurve[i])) {
    return false;
  }
  const TiXmlElement* colour = ItemChild(fog, 3, "the fog colour", site);
  int32_t material = 0;
  if (!colour || !ReadIntAttribute(colour, "value", site, &material)) return false;
  block->fogColourMaterial[i] = uint32_t(material);
  return true;
}

// Reads the item's attributes and eight children into entry i; stops at the first fault, which
// it has reported. spaceBefore and length are read first so a faulty item keeps its span.
bool ReadItem(const TiXmlNode* node, const DocumentSite* site, TimelineBlock* block, uint32_t i) {
  const TiXmlElement* item = node->ToElement();
  if (!item) {
    DocumentReport(site, "is not an element");
    return false;
  }
  int32_t v = 0;
  if (!ReadIntAttribute(item, "id", site, &v)) return false;
  block->sceneId[i] = uint32_t(v);
  if (!ReadIntAttribute(item, "space_before", site, &v)) return false;
  block->spaceBefore[i] = uint32_t(v);
  if (!ReadIntAttribute(item, "length", site, &v)) return false;
  block->length[i] = uint32_t(v);
  if (!ReadIntAttribute(item, "offset", site, &v)) return false;
  block->offset[i] = uint32_t(v);
  if (!ReadIntAttribute(item, "type", site, &v)) return false;
  block->layerMode[i] = uint32_t(v);
  uint32_t mode = block->layerMode[i];
  if (mode == 1 || mode == 4 || mode == 5 || mode == 6) {
    if (!ReadIntAttribute(item, "rtex", site, &v)) return false;
    block->layerParams[i][0] = float(v);
  }
  return ReadParam(item, 0, "the camera x", site, &block->cameraX[i], &block->cameraXIsCurve[i]) &&
         ReadParam(item, 1, "the camera y", site, &block->cameraY[i], &block->cameraYIsCurve[i]) &&
         ReadParam(item, 2, "the camera z", site, &block->cameraZ[i], &block->cameraZIsCurve[i]) &&
         ReadParam(item, 3, "the camera rotation x", site, &block->cameraRotX[i],
                   &block->cameraRotXIsCurve[i]) &&
         ReadParam(item, 4, "the camera rotation y", site, &block->cameraRotY[i],
                   &block->cameraRotYIsCurve[i]) &&
         ReadParam(item, 5, "the camera rotation z", site, &block->cameraRotZ[i],
                   &block->cameraRotZIsCurve[i]) &&
         ReadProjection(item, site, block, i) && ReadFog(item, site, block, i);
}

// An item that could not be read keeps its place and its span but draws nothing: no scene, a
// layer mode that touches no target, no fog, a plain camera.
void ItemSetEmpty(TimelineBlock* block, uint32_t i) {
  block->sceneId[i] = 0;
  block->offset[i] = 0;
  block->layerMode[i] = 2;
  uint32_t* slots[] = {block->cameraX,    block->cameraY,    block->cameraZ,
                       block->cameraRotX, block->cameraRotY, block->cameraRotZ};
  uint8_t* flags[] = {block->cameraXIsCurve,    block->cameraYIsCurve,    block->cameraZIsCurve,
                      block->cameraRotXIsCurve, block->cameraRotYIsCurve, block->cameraRotZIsCurve};
  for (int k = 0; k < 6; ++k) {
    slots[k][i] = 0;
    flags[k][i] = 0;
  }
  block->projection[i] = 0;
  block->fov[i] = FloatBits(kEmptyItemFov);
  block->fogMode[i] = 0;
}

void LoadTrack(const TiXmlNode* track, uint32_t t, bool demo, TimelineBlock* block) {
  char section[48];
  snprintf(section, sizeof(section), "timeline track %u", t + 1);
  DocumentSite site = {DocumentName(demo), section, 0};
  uint32_t start = 0;
  for (const TiXmlNode* node = track->FirstChild(); node; node = node->NextSibling()) {
    ++site.element;
    uint32_t n = block->itemCount[t];
    if (n >= kTimelineTrackItems) {
      DocumentReport(&site, "a track holds at most %u items; the rest of the track is left out",
                     kTimelineTrackItems);
      return;
    }
    uint32_t i = TimelineItemIndex(t, n);
    block->spaceBefore[i] = 0;
    block->length[i] = 0;
    if (!ReadItem(node, &site, block, i)) ItemSetEmpty(block, i);
    // The end is summed in unsigned 32-bit arithmetic, so a negative gap or length (read as a
    // signed number, kept as its 32-bit pattern) moves it back and the item overlaps the one
    // before. Where the item really ends is the exact sum with both read as the signed numbers
    // the document wrote; when that lies within the 1024 seconds of the per-second index it
    // equals the 32-bit sum. Outside them, at or past 102400 or before 0, the item is refused,
    // also when the 32-bit sum wraps back into range (two lengths near 2^31 sum to a small end).
    uint32_t end = start + block->length[i] + block->spaceBefore[i];
    int64_t exactEnd = int64_t(start) + int32_t(block->length[i]) + int32_t(block->spaceBefore[i]);
    if (exactEnd < 0 || exactEnd >= kTimelineEndLimit) {
      DocumentReport(
          &site, "ends at %lld, %s; the rest of the track is left out",
          static_cast<long long>(exactEnd),
          exactEnd < 0 ? "before the track's start" : "past the 1024 seconds a track holds");
      return;
    }
    block->itemCount[t] = n + 1;
    TimelineAddItem(start, end, n, uint8_t(t), block);
    start = end;
  }
}

}  // namespace

void LoadTimeline(const TiXmlNode* section, TimelineBlock* block, bool demo) {
  if (demo) TimelineBlockClear(block);
  if (!section) return;  // the walk has said that the document ends before it
  DocumentSite site = {DocumentName(demo), DocumentSectionName(kTimelineSection), 0};
  const TiXmlNode* track = section->FirstChild();
  if (!track) DocumentReport(&site, "holds no track");
  // Tracks past the 32nd are left out without a word.
  uint32_t t = 0;
  for (; track && t < kTimelineTracks; track = track->NextSibling(), ++t) {
    if (track->ToElement()) {
      LoadTrack(track, t, demo, block);
    } else {
      site.element = t + 1;
      DocumentReport(&site, "track %u is not an element; read as empty", t + 1);
    }
    DocumentElementLoaded(demo);
  }
}

const char* LoadMusicSection(const TiXmlDocument* document) {
  DocumentSite site = {DocumentName(true), DocumentSectionName(kMusicSection), 0};
  const TiXmlNode* node = DocumentSection(document, kMusicSection);
  const TiXmlElement* music = node ? node->ToElement() : nullptr;
  if (!music) {
    DocumentReport(&site, "%s; playing without music", node ? "is not an element" : "missing");
    return nullptr;
  }
  return music->Attribute("file");
}
