// A small demo document for playback fixtures: one scene holding one flat 30 x 30 grid in a
// "Color" material, drawn orthographically so that it covers the whole screen in that colour, on
// one timeline item of a given length. Built with the document builder, independently of the
// loaders and the renderer.
#pragma once

#include <cstdint>
#include <string>

#include "support/document_xml.h"

// The document, with the item lasting `lengthHundredths` (1/100 s) from time 0 and the grid in
// (red, green, blue), each 0..1. The music section names no file, so the clock runs without music.
DocumentXml ColouredDemoXml(uint32_t lengthHundredths, float red, float green, float blue);

// The same document as a package object: the compressed-object framing of its text.
std::string ColouredDemoObject(uint32_t lengthHundredths, float red, float green, float blue);
