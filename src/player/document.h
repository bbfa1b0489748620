// Reading the two demo documents ("loading.xmlz" and "demo.xmlz"): the compressed-object framing
// and its inflation, parsing from memory, the walk over the fourteen sections by position, the
// number and ParamValue readers every section loader uses, and the progress frames of the loading
// document drawn while the demo document loads. Called by the player's run (LoadDocument) and by
// the section loaders (the readers, DocumentReport, DocumentElementLoaded). The player owns the
// documents, pools and timeline blocks it hands in; ReadCompressedObject's buffer belongs to its
// caller. Main thread only.
#pragma once

#include <tinyxml.h>

#include <cstdint>
#include <cstdio>

#include "engine/gl_caps.h"
#include "engine/records.h"
#include "engine/timeline.h"

// Where a loader is, for console lines about malformed input.
struct DocumentSite {
  const char* document;  // "demo.xmlz" or "loading.xmlz" (DocumentName(demo))
  const char* section;   // a short section name, e.g. "meshes", "texture graph"
  uint32_t element;      // 1-based position of the element within its section; 0 for the section
};
const char* DocumentName(bool demo);
// One console line naming the document, the section and the element, then the message.
void DocumentReport(const DocumentSite* site, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Number rules: strtol base 10 (clamped to int32), strtod in the C locale rounded to float.
int32_t ParseIntText(const char* text);
float ParseRealText(const char* text);
// Attribute and element-text readers: a missing attribute or text is reported through
// DocumentReport, *out is set to 0 and false returned.
bool ReadIntAttribute(const TiXmlElement* element, const char* name, const DocumentSite* site,
                      int32_t* out);
bool ReadRealAttribute(const TiXmlElement* element, const char* name, const DocumentSite* site,
                       float* out);
const char* ReadTextAttribute(const TiXmlElement* element, const char* name,
                              const DocumentSite* site);
bool ReadIntText(const TiXmlNode* element, const DocumentSite* site, int32_t* out);
bool ReadRealText(const TiXmlNode* element, const DocumentSite* site, float* out);

enum ParamForm : uint8_t { kParamFormDynamic, kParamFormStatic };
// Reads "type" and "value"; *slot gets a curve id or a float's bits; *isCurve the flag.
bool ReadParamValue(const TiXmlElement* element, ParamForm form, const DocumentSite* site,
                    uint32_t* slot, bool* isCurve);

// The compressed-object framing: L (u32 LE) then a zlib stream. Caller frees the result. Null on
// failure (missing object, stream that does not inflate to exactly L bytes, L beyond what the
// stored bytes can produce), with one console line naming the object.
uint8_t* ReadCompressedObject(FILE* packageFile, const char* name, uint32_t* size);

// Every loader calls this once after each element it finished (loaded or skipped): it counts the
// element and, for the demo document, draws a progress frame when one is due.
void DocumentElementLoaded(bool demo);

// What a progress frame draws: the loading document's timeline and pools, the window size, the
// launcher's aspect ratio and the loading copy of GlCaps. Set by the player before the demo
// document is read; the pointers must stay valid while it loads.
struct ProgressFrameTarget {
  TimelineBlock* block;
  const DocumentPools* pools;
  uint32_t width;
  uint32_t height;
  float aspect;
  const GlCaps* caps;
};
void SetProgressFrameTarget(const ProgressFrameTarget* target);

// Draws one frame of a timeline, as the frame renderer does; the result (scenes drawn) is not
// looked at by the progress frames. The player sets it to the frame renderer; until then it draws
// nothing.
using ProgressFrameDraw = uint32_t (*)(TimelineBlock* block, const DocumentPools* pools,
                                       uint32_t time, uint32_t width, uint32_t height, float aspect,
                                       const GlCaps* caps);
extern ProgressFrameDraw progressFrameDraw;
// The millisecond tick the 50 ms rule of the progress frames reads; SDL_GetTicks by default.
extern uint32_t (*progressTicks)();

// Sections are found by position after the document's first top-level node: 1 generator textures
// ... 13 timeline, 14 music.
constexpr int kDocumentSections = 14;
// A short name for console lines ("meshes", "texture graph", ...).
const char* DocumentSectionName(int position);
// The top-level node at `position` (1-based, counted after the first node), or null.
const TiXmlNode* DocumentSection(const TiXmlDocument* document, int position);

// Reads one document from the package into `document` and walks its sections 1 to 13 into `pools`
// (every pool created in section order) and `block`. The demo document (demo = true) counts its
// elements first and offers a progress frame after each. False, with the pools left null, when the
// object is missing (the package reader says so), does not inflate or does not parse (one line).
bool LoadDocument(TiXmlDocument* document, const char* objectName, DocumentPools* pools,
                  TimelineBlock* block, FILE* packageFile, const GlCaps* caps,
                  const TextureFormatTable* formats, bool demo);
