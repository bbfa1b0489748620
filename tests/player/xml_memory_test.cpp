/*
 * Checks that TiXmlDocumentLoadFromString reads an in-memory buffer the way the library reads
 * plain text. CR LF, lone CR, a zero byte and a length shorter than the buffer all yield the same
 * tree as the LF text. Failures leave the library's error id and description and an emptied tree.
 * A load keeps the document's name and tab size. Trees are compared through Printed, which
 * serialises a whole document with TiXmlPrinter.
 */
#include "player/xml_memory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Printed(const TiXmlDocument& document) {
  TiXmlPrinter printer;
  document.Accept(&printer);
  return printer.Str();
}

// Passes the std::string's full size, so embedded zero bytes reach the loader instead of ending
// the text early.
bool Load(TiXmlDocument* document, const std::string& bytes) {
  return TiXmlDocumentLoadFromString(document, bytes.data(), int32_t(bytes.size()),
                                     TIXML_ENCODING_UNKNOWN);
}

// The reference text: declaration, an element with an attribute and a two-line text child, then a
// second top-level element.
const char kLf[] = "<?xml version=\"1.0\" ?>\n<a x=\"1\">\n  <b>one\ntwo</b>\n</a>\n<c />\n";

TEST(XmlMemory, LineEndsAndZeroBytesParseLikeThePlainText) {
  TiXmlDocument plain;
  ASSERT_TRUE(Load(&plain, kLf));
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"CR LF",
       "<?xml version=\"1.0\" ?>\r\n<a x=\"1\">\r\n  <b>one\r\ntwo</b>\r\n</a>\r\n<c />\r\n"},
      {"lone CR", "<?xml version=\"1.0\" ?>\r<a x=\"1\">\r  <b>one\rtwo</b>\r</a>\r<c />\r"},
      {"zero byte then garbage", std::string(kLf) + std::string("\0<unclosed", 10)},
      {"length ends before a trailing byte", std::string(kLf) + "<"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiXmlDocument document;
    int32_t length = int32_t(c.bytes.size());
    // Only the last case ends in '<'; dropping it from the length means the loader must stop at
    // the given length, or it would parse an unclosed tag.
    if (c.bytes.back() == '<') --length;
    EXPECT_TRUE(
        TiXmlDocumentLoadFromString(&document, c.bytes.data(), length, TIXML_ENCODING_UNKNOWN));
    // Printing both documents compares every node, the declaration included, not just the root
    // element.
    EXPECT_EQ(Printed(document), Printed(plain));
  }
  // The text inside the element keeps one LF for a CR LF pair.
  TiXmlDocument crlf;
  ASSERT_TRUE(Load(&crlf, "<b>one\r\n\r\ntwo</b>"));
  TiXmlDocument lf;
  ASSERT_TRUE(Load(&lf, "<b>one\n\ntwo</b>"));
  EXPECT_STREQ(crlf.FirstChildElement("b")->GetText(), lf.FirstChildElement("b")->GetText());
}

TEST(XmlMemory, ErrorsLeaveTheDocumentAsTheLibraryWould) {
  TiXmlDocument document;
  ASSERT_TRUE(Load(&document, kLf));
  ASSERT_NE(document.FirstChild(), nullptr);

  // A null buffer with a nonzero length reports the same error id and description as a file that
  // cannot be opened.
  EXPECT_FALSE(TiXmlDocumentLoadFromString(&document, nullptr, 10, TIXML_ENCODING_UNKNOWN));
  EXPECT_EQ(document.ErrorId(), TiXmlBase::TIXML_ERROR_OPENING_FILE);
  EXPECT_STREQ(document.ErrorDesc(), "Failed to open file");

  // Each pass first reloads kLf, so the check that FirstChild is null shows that a failed load
  // clears the tree left by an earlier success.
  for (int32_t length : {0, -1}) {
    SCOPED_TRACE(length);
    ASSERT_TRUE(Load(&document, kLf));
    EXPECT_FALSE(TiXmlDocumentLoadFromString(&document, kLf, length, TIXML_ENCODING_UNKNOWN));
    EXPECT_STREQ(document.ErrorDesc(), "Error document empty.");
    EXPECT_EQ(document.FirstChild(), nullptr);
    EXPECT_EQ(document.Row(), 0);  // location reset to unknown
    EXPECT_EQ(document.Column(), 0);
  }

  // A text that is empty up to its first zero byte is the parser's empty document.
  EXPECT_FALSE(Load(&document, std::string("\0<a/>", 5)));
  EXPECT_STREQ(document.ErrorDesc(), "Error document empty.");

  // A parse error is reported, and a later good text replaces the tree and clears the error.
  EXPECT_FALSE(Load(&document, "<a><b></a>"));
  EXPECT_TRUE(document.Error());
  EXPECT_TRUE(Load(&document, "<z />"));
  EXPECT_FALSE(document.Error());
  // The printer ends each top-level node with a newline.
  EXPECT_EQ(Printed(document), "<z />\n");
}

TEST(XmlMemory, KeepsTheDocumentsNameAndTabSize) {
  // The name given at construction is the document's Value; the assertions show that a load from
  // memory leaves it unchanged.
  TiXmlDocument document("demo.xmlz");
  document.SetTabSize(8);
  ASSERT_TRUE(Load(&document, "<a />"));
  EXPECT_STREQ(document.Value(), "demo.xmlz");
  EXPECT_EQ(document.TabSize(), 8);
}

}  // namespace
