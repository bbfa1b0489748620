// Builds demo documents for fixtures, independently of the document loaders under test: XML text
// from a small element tree, a document of positional sections after a declaration, the
// compressed-object framing (inflated size as u32 little-endian, then a zlib stream made with
// zlib), and a package holding such objects. Section element names are only for the reader of a
// fixture: the player takes sections by position.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/package_bytes.h"

struct XmlNode {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;               // character data written before the children
  std::vector<XmlNode> children;  // written in order
};

// An element with attributes and children; an element whose only content is text.
XmlNode Xml(const std::string& name,
            std::vector<std::pair<std::string, std::string>> attributes = {},
            std::vector<XmlNode> children = {});
XmlNode XmlWithText(const std::string& name, const std::string& text);
// A ParamValue element: <name type="..." value="..."/>.
XmlNode ParamXml(const std::string& type, const std::string& value,
                 const std::string& name = "param");

// The element as XML text, attribute values and text escaped, children on lines of their own.
std::string XmlWrite(const XmlNode& node, const std::string& lineEnd = "\n");

// The fourteen positional sections of a document, each an element whose children are its
// elements. Index 0 is section 1 (generator textures) ... index 13 the music section.
constexpr int kDocumentSectionCount = 14;
extern const char* const kDocumentSectionNames[kDocumentSectionCount];

struct DocumentXml {
  std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
  std::vector<XmlNode> sections;  // section k at index k - 1
  DocumentXml();                  // fourteen empty sections named for their content
  XmlNode& Section(int position) { return sections[position - 1]; }
};

// The declaration, then the sections, each on its own line(s), with the given line end.
std::string DocumentXmlText(const DocumentXml& document, const std::string& lineEnd = "\n");

// The compressed-object framing of `bytes`: the stated size (by default bytes.size()) as u32
// little-endian, then zlib's stream of the bytes at the given level.
std::string CompressedObjectBytes(const std::string& bytes, int level = 6);
std::string CompressedObjectBytes(const std::string& bytes, uint32_t statedSize, int level);
// The zlib stream alone.
std::string ZlibCompress(const std::string& bytes, int level = 6);
std::string LittleEndian32(uint32_t value);

// A package whose objects lie back to back: names with their (already framed) bytes.
std::string DocumentPackage(const PackageObjects& objects);
