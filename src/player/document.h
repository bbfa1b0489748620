// The walk over a document's sections. LoadDocument reads one of the two documents
// ("loading.xmlz" and "demo.xmlz") from the package, inflates and parses it, creates the pools in
// section order and hands each section to its loader (load_textures, load_meshes, load_scene,
// load_timeline). For the demo document it counts the elements first, so that the progress frames
// the loaders offer (progress_frames) know the whole. The readers the loaders share are in
// document_read. Called by the player's run. The player owns the documents, pools and timeline
// blocks it hands in. Main thread only.
#pragma once

#include <tinyxml.h>

#include <cstdint>
#include <cstdio>

#include "engine/gl_caps.h"
#include "engine/records.h"
#include "engine/timeline.h"

// Reads one document from the package into `document` and walks its sections 1 to 13 into `pools`
// (every pool created in section order) and `block`. The demo document (demo = true) counts its
// elements first and offers a progress frame after each. False, with the pools left null, when the
// object is missing (the package reader says so), does not inflate or does not parse (one line).
bool LoadDocument(TiXmlDocument* document, const char* objectName, DocumentPools* pools,
                  TimelineBlock* block, FILE* packageFile, const GlCaps* caps,
                  const TextureFormatTable* formats, bool demo);
