/*
 * Loads one document object from the package into the player. It reads the named object through
 * ReadCompressedObject, parses it as XML and hands each top-level node after the first, in
 * document order, to its section's loader. Each pooled section gets a fresh IdPool stored in
 * DocumentPools. The generator list from the first section feeds the texture graph, and the curve
 * pool feeds the dynamic textures, so the loaders run in a fixed order. In demo mode the progress
 * clock and frames run across the load; only a failed read or parse returns false, while section
 * problems are reported and loading goes on.
 */
#include "player/document.h"

#include <climits>
#include <cstdlib>

#include "engine/curve.h"
#include "engine/dyntex.h"
#include "engine/id_pool.h"
#include "engine/material.h"
#include "engine/mesh.h"
#include "engine/scene.h"
#include "player/document_read.h"
#include "player/load_meshes.h"
#include "player/load_scene.h"
#include "player/load_textures.h"
#include "player/load_timeline.h"
#include "player/log.h"
#include "player/progress_frames.h"
#include "player/xml_memory.h"
#include "texgen/generators.h"

namespace {

// Gives the progress frames their total: the children of every top-level node after the first,
// summed in 64 bits and clamped to INT32_MAX; sections holding 3 and 5 children give 8.
int32_t CountElements(const TiXmlDocument* document) {
  int64_t total = 0;
  const TiXmlNode* top = document->FirstChild();
  for (top = top ? top->NextSibling() : nullptr; top; top = top->NextSibling()) {
    for (const TiXmlNode* child = top->FirstChild(); child; child = child->NextSibling()) ++total;
  }
  return total > INT32_MAX ? INT32_MAX : int32_t(total);
}

// On failure the section's site is reported and null is returned; the caller stores that null in
// its pool field as it is.
IdPool* SectionPoolCreate(uint32_t elementSize, const DocumentSite* site) {
  IdPool* pool = IdPoolCreate(elementSize);
  if (!pool) DocumentReport(site, "no memory for the section's pool");
  return pool;
}

}  // namespace

// Every pool is reset to null first, so a false return leaves no pool behind; the object's bytes
// are freed as soon as parsing is done.
bool LoadDocument(TiXmlDocument* document, const char* objectName, DocumentPools* pools,
                  TimelineBlock* block, FILE* packageFile, const GlCaps* caps,
                  const TextureFormatTable* formats, bool demo) {
  *pools = DocumentPools{};
  // Any progress frames still running are stopped before the new load, and stopped again once
  // every loader has run.
  ProgressFramesStop();
  if (demo) ProgressClockStart();
  uint32_t length = 0;
  uint8_t* text = ReadCompressedObject(packageFile, objectName, &length);
  if (!text) return false;
  bool parsed = TiXmlDocumentLoadFromString(document, reinterpret_cast<const char*>(text),
                                            int32_t(length), TIXML_ENCODING_UNKNOWN);
  free(text);
  if (!parsed) {
    LogPrintf("%s: does not parse: %s (row %d, column %d).\n", objectName, document->ErrorDesc(),
              document->ErrorRow(), document->ErrorCol());
    return false;
  }
  if (demo) ProgressFramesStart(CountElements(document));

  // A missing section, or a node that is not an element where a section stands, is walked as an
  // empty section, so every pool exists and the generator list and the timeline block are still
  // handled as the section loaders do.
  TiXmlElement empty("");
  const TiXmlNode* node = document->FirstChild();
  node = node ? node->NextSibling() : nullptr;
  const TiXmlNode* sections[kDocumentSections - 1];
  bool reported = false;
  for (int position = 1; position < kDocumentSections; ++position) {
    DocumentSite site = {DocumentName(demo), DocumentSectionName(position), 0};
    // Only the first missing section is reported; the sections after it are walked as empty
    // without another line.
    if (!node && !reported) {
      DocumentReport(&site, "missing; the document ends before it");
      reported = true;
    } else if (node && !node->ToElement()) {
      DocumentReport(&site, "is not an element; read as empty");
    }
    // The first node after the leading one lands at index 0 (position 1); a non-element or a
    // missing node maps to the shared empty element.
    sections[position - 1] = node && node->ToElement() ? node : &empty;
    node = node ? node->NextSibling() : nullptr;
  }

  // The generator list lives only until the texture graph has been evaluated.
  TexGeneratorList generators = {};
  auto site = [demo](int position) {
    return DocumentSite{DocumentName(demo), DocumentSectionName(position), 0};
  };
  DocumentSite s;
  // Generator textures get no pool of their own; the list they fill is read by LoadTextureGraph
  // right after.
  LoadGeneratorTextures(sections[0], &generators, demo);
  s = site(2);
  pools->texNodes = SectionPoolCreate(sizeof(TexNode), &s);
  LoadTextureGraph(sections[1], pools->texNodes, &generators, formats, demo);
  s = site(3);
  pools->meshes = SectionPoolCreate(sizeof(Mesh), &s);
  LoadMeshes(sections[2], pools->meshes, packageFile, demo, caps);
  s = site(4);
  pools->curves = SectionPoolCreate(sizeof(Curve), &s);
  LoadCurves(sections[3], pools->curves, demo);
  s = site(5);
  pools->lights = SectionPoolCreate(sizeof(Light), &s);
  LoadLights(sections[4], pools->lights, demo);
  s = site(6);
  pools->dynTextures = SectionPoolCreate(sizeof(DynTex), &s);
  // The dynamic textures take the curve pool, so LoadCurves has to run before them.
  LoadDynTextures(sections[5], pools->dynTextures, pools->curves, demo, caps, formats);
  s = site(7);
  pools->images = SectionPoolCreate(sizeof(ImageTexture), &s);
  LoadImageTextures(sections[6], pools->images, packageFile, formats, demo);
  s = site(8);
  pools->cubemaps = SectionPoolCreate(sizeof(Cubemap), &s);
  LoadCubemaps(sections[7], pools->cubemaps, packageFile, caps, formats, demo);
  s = site(9);
  pools->textureRefs = SectionPoolCreate(sizeof(TextureRef), &s);
  LoadTextureRefs(sections[8], pools->textureRefs, demo);
  s = site(10);
  pools->materials = SectionPoolCreate(sizeof(Material), &s);
  LoadMaterials(sections[9], pools->materials, demo);
  s = site(11);
  pools->genmeshes = SectionPoolCreate(sizeof(Genmesh), &s);
  LoadGenmeshes(sections[10], pools->genmeshes, demo);
  s = site(12);
  pools->scenes = SectionPoolCreate(sizeof(Scene), &s);
  LoadScenes(sections[11], pools->scenes, demo);
  // The timeline loader gets null instead of the empty element when its section was missing or not
  // an element.
  LoadTimeline(sections[12] == &empty ? nullptr : sections[12], block, demo);
  ProgressFramesStop();
  return true;
}
