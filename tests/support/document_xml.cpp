/*
 * Turns XmlNode trees into indented XML text and assembles a document from a declaration and
 * fourteen positional sections. It also frames bytes as compressed objects: a stated size as four
 * little-endian bytes, followed by a zlib stream. Xml, XmlWithText and ParamXml build nodes.
 * WriteNode walks a tree recursively, and DocumentXmlText joins the declaration with each
 * section's text.
 */
#include "support/document_xml.h"

#include <zlib.h>

// The order is the sections' positions: the DocumentXml constructor makes one empty section per
// name, and Section(k) reads index k - 1.
const char* const kDocumentSectionNames[kDocumentSectionCount] = {
    "generators", "texgraph", "meshes",    "curves",    "lights", "dyntextures", "images",
    "cubemaps",   "texrefs",  "materials", "genmeshes", "scenes", "timeline",    "music"};

XmlNode Xml(const std::string& name, std::vector<std::pair<std::string, std::string>> attributes,
            std::vector<XmlNode> children) {
  XmlNode node;
  node.name = name;
  node.attributes = std::move(attributes);
  node.children = std::move(children);
  return node;
}

XmlNode XmlWithText(const std::string& name, const std::string& text) {
  XmlNode node;
  node.name = name;
  node.text = text;
  return node;
}

XmlNode ParamXml(const std::string& type, const std::string& value, const std::string& name) {
  return Xml(name, {{"type", type}, {"value", value}});
}

// Only the double quote among quote marks is escaped, since attribute values are always written
// inside double quotes.
static std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

static void WriteNode(const XmlNode& node, const std::string& lineEnd, int depth,
                      std::string* out) {
  // Each level indents by two spaces, so a depth-2 node starts with four spaces.
  std::string indent(static_cast<size_t>(depth) * 2, ' ');
  *out += indent + "<" + node.name;
  for (const auto& [name, value] : node.attributes)
    *out += " " + name + "=\"" + Escape(value) + "\"";
  // A node with neither text nor children is written self-closed, for example `<c />` followed by
  // the line end.
  if (node.text.empty() && node.children.empty()) {
    *out += " />" + lineEnd;
    return;
  }
  *out += ">" + Escape(node.text);
  // Text-only nodes stay on one line, as in `<b>x</b>`. With children, each child is written on
  // its own line one level deeper, and the closing tag gets the parent's indent.
  if (!node.children.empty()) {
    *out += lineEnd;
    for (const XmlNode& child : node.children) WriteNode(child, lineEnd, depth + 1, out);
    *out += indent;
  }
  *out += "</" + node.name + ">" + lineEnd;
}

std::string XmlWrite(const XmlNode& node, const std::string& lineEnd) {
  std::string out;
  WriteNode(node, lineEnd, 0, &out);
  return out;
}

DocumentXml::DocumentXml() {
  for (const char* name : kDocumentSectionNames) sections.push_back(Xml(name));
}

std::string DocumentXmlText(const DocumentXml& document, const std::string& lineEnd) {
  std::string out = document.declaration + lineEnd;
  for (const XmlNode& section : document.sections) out += XmlWrite(section, lineEnd);
  return out;
}

// Low byte first: 0x01020304 gives the bytes 04 03 02 01.
std::string LittleEndian32(uint32_t value) {
  return {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
}

std::string ZlibCompress(const std::string& bytes, int level) {
  // compressBound is zlib's worst-case output size, so a single compress2 call fits. The buffer is
  // then cut to the length compress2 reports.
  uLongf length = compressBound(bytes.size());
  std::string out(length, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &length,
            reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), level);
  out.resize(length);
  return out;
}

std::string CompressedObjectBytes(const std::string& bytes, int level) {
  return CompressedObjectBytes(bytes, uint32_t(bytes.size()), level);
}

// A stated size given apart from the content lets a fixture declare a size other than the real
// inflated length.
std::string CompressedObjectBytes(const std::string& bytes, uint32_t statedSize, int level) {
  return LittleEndian32(statedSize) + ZlibCompress(bytes, level);
}

std::string DocumentPackage(const PackageObjects& objects) { return BackToBack(objects); }
