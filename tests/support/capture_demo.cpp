/*
 * Builds the ramp demo package from the coloured demo: the material's red channel is swapped for a
 * reference to a single linear curve, and the music section optionally names a file. It also gives
 * the red a frame should show at a time, and lists a directory. It predicts the names of a
 * directory output, frame files first and then the optional music file.
 */
#include "support/capture_demo.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>

#include "support/coloured_demo.h"
#include "support/document_xml.h"
#include "support/package_bytes.h"

namespace {

// Nine significant digits are enough for a float to read back as the same value.
std::string Number(float value) {
  char text[32];
  snprintf(text, sizeof text, "%.9g", value);
  return text;
}

}  // namespace

std::string RampDemoPackage(const std::string& musicFile, uint32_t lengthHundredths) {
  DocumentXml xml = ColouredDemoXml(lengthHundredths, 0.0f, 0.0f, 0.0f);
  // Replaces the material's first parameter, its red, with a curve parameter whose value is "1".
  xml.Section(10).children[0].children[0] = ParamXml("curve", "1", "p");
  // One curve with a single long segment whose two values are 1/255 and -kRampZero/255.
  xml.Section(4).children = {
      Xml("curve", {{"type", "0"}, {"loop_type", "0"}, {"loop_begin", "0"}, {"loop_end", "0"}},
          {Xml("segment", {{"type", "1"}, {"length", "1000000"}},
               {XmlWithText("a", Number(1.0f / 255.0f)),
                XmlWithText("b", Number(-float(kRampZero) / 255.0f))})})};
  if (!musicFile.empty()) xml.Section(14).attributes = {{"file", musicFile}};
  return DocumentPackage({{"demo.xmlz", CompressedObjectBytes(DocumentXmlText(xml))}});
}

int RampRed(uint32_t timeMs) {
  // Converting to int before subtracting keeps early times negative instead of wrapping. For 2000
  // ms: 200 - 145 = 55. For 1000 ms: -45, clamped to 0. For 5000 ms: 355, clamped to 255.
  const int red = int(timeMs / 10) - int(kRampZero);
  return std::clamp(red, 0, 255);
}

std::vector<std::string> Entries(const std::string& path) {
  std::vector<std::string> names;
  DIR* listing = opendir(path.c_str());
  if (!listing) return names;
  while (dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  // readdir gives no set order, so the names are sorted to make listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string FrameName(uint32_t index) {
  char name[32];
  // Zero-padding to six digits keeps string order equal to frame order up to index 999999.
  snprintf(name, sizeof name, "frame-%06u.png", index);
  return name;
}

std::vector<std::string> DirectoryOutput(uint32_t frames, bool withMusic) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < frames; ++i) names.push_back(FrameName(i));
  if (withMusic) names.push_back("music.wav");
  return names;
}
