// The qvpack command line, run as a demo maker would, in a scratch directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/package_bytes.h"
#include "support/run_program.h"

namespace {

class QvpackTest : public testing::Test {
 protected:
  ProgramResult Run(const std::vector<std::string>& args) {
    return RunProgram(QV_PACK_EXE, args, dir.path);
  }
  void Write(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(WriteFileBytes(dir.File(name), bytes));
  }
  std::string Read(const std::string& name) { return ReadFileBytes(dir.File(name)); }
  ScratchDir dir;
};

TEST_F(QvpackTest, CreateListAndExtractRoundTrip) {
  ASSERT_EQ(mkdir(dir.File("in").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.File("out").c_str(), 0700), 0);
  Write("in/demo.xmlz", "compressed document");
  Write("in/empty", "");
  Write("mesh", std::string("\0\1\2\r\n\xff", 6));

  ProgramResult created = Run({"create", "demo.dpk", "in/demo.xmlz", "in/empty", "mesh"});
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(Read("demo.dpk"), BackToBack({{"demo.xmlz", "compressed document"},
                                          {"empty", ""},
                                          {"mesh", std::string("\0\1\2\r\n\xff", 6)}}));

  ProgramResult listed = Run({"list", "demo.dpk"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "        19  demo.xmlz\n         0  empty\n         6  mesh\n");

  ProgramResult extracted = Run({"extract", "demo.dpk", "out"});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(Read("out/demo.xmlz"), "compressed document");
  EXPECT_EQ(Read("out/empty"), "");
  EXPECT_EQ(Read("out/mesh"), std::string("\0\1\2\r\n\xff", 6));
}

TEST_F(QvpackTest, AddReplacesOrAppendsAndRemoveDrops) {
  Write("demo.dpk", BackToBack({{"a", "alpha"}, {"b", "beta"}, {"c", "gamma"}}));
  ASSERT_EQ(mkdir(dir.File("new").c_str(), 0700), 0);
  Write("new/b", "BETA!");
  Write("new/d", "delta");

  ProgramResult added = Run({"add", "demo.dpk", "new/b", "new/d"});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(Read("demo.dpk"),
            BackToBack({{"a", "alpha"}, {"b", "BETA!"}, {"c", "gamma"}, {"d", "delta"}}));

  ProgramResult removed = Run({"remove", "demo.dpk", "a", "c"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(Read("demo.dpk"), BackToBack({{"b", "BETA!"}, {"d", "delta"}}));
}

TEST_F(QvpackTest, ExportWritesTheNamedObjects) {
  Write("demo.dpk", BackToBack({{"a", "alpha"}, {"b", "beta"}, {"c", "gamma"}}));
  ASSERT_EQ(mkdir(dir.File("out").c_str(), 0700), 0);
  ProgramResult exported = Run({"export", "demo.dpk", "out/", "c", "a"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(Read("out/a"), "alpha");
  EXPECT_EQ(Read("out/c"), "gamma");
  EXPECT_EQ(Read("out/b"), "");
}

TEST_F(QvpackTest, CompressedObjectIsSizeThenZlibStream) {
  std::string document = "<?xml version=\"1.0\"?>\n";
  for (int i = 0; i < 200; ++i) document += "<item id=\"" + std::to_string(i) + "\"/>\n";
  for (const std::string& content : {document, std::string()}) {
    SCOPED_TRACE(content.size());
    Write("doc.xml", content);
    ProgramResult compressed = Run({"compress", "doc.xml", "doc.xmlz"});
    ASSERT_EQ(compressed.status, 0) << compressed.err;
    std::string object = Read("doc.xmlz");
    ASSERT_GE(object.size(), 4u);
    uint32_t stated = uint8_t(object[0]) | uint8_t(object[1]) << 8 | uint8_t(object[2]) << 16 |
                      uint32_t(uint8_t(object[3])) << 24;
    EXPECT_EQ(stated, content.size());
    std::string inflated(content.size() + 16, '\0');
    uLongf inflatedSize = uLongf(inflated.size());
    ASSERT_EQ(
        uncompress(reinterpret_cast<Bytef*>(&inflated[0]), &inflatedSize,
                   reinterpret_cast<const Bytef*>(object.data() + 4), uLong(object.size() - 4)),
        Z_OK);
    EXPECT_EQ(inflated.substr(0, inflatedSize), content);

    ProgramResult back = Run({"inflate", "doc.xmlz", "back.xml"});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(Read("back.xml"), content);
  }
}

std::string Framed(uint32_t stated, const std::string& stream) {
  return std::string{char(stated), char(stated >> 8), char(stated >> 16), char(stated >> 24)} +
         stream;
}

std::string ZlibOf(const std::string& text) {
  std::string stream(compressBound(uLong(text.size())), '\0');
  uLongf size = uLongf(stream.size());
  compress2(reinterpret_cast<Bytef*>(&stream[0]), &size,
            reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()), 9);
  stream.resize(size);
  return stream;
}

// Every failure exits non-zero with a message on standard error and leaves the package as it was.
TEST_F(QvpackTest, FailuresExitNonZeroAndChangeNothing) {
  std::string package = BackToBack({{"a", "alpha"}, {"b", "beta"}});
  std::string longName(32, 'n');
  struct Case {
    const char* label;
    std::vector<std::string> args;
  } cases[] = {
      {"no command", {}},
      {"unknown command", {"pack", "demo.dpk"}},
      {"missing arguments", {"create", "demo.dpk"}},
      {"list a missing package", {"list", "absent.dpk"}},
      {"list a cut package", {"list", "cut.dpk"}},
      {"list a directory", {"list", "dir"}},
      {"create from a missing file", {"create", "demo.dpk", "file", "absent"}},
      {"create with a 32-byte name", {"create", "demo.dpk", longName}},
      {"add a missing file", {"add", "demo.dpk", "file", "absent"}},
      {"add to a missing package", {"add", "absent.dpk", "file"}},
      {"add to a cut package", {"add", "cut.dpk", "file"}},
      {"remove an unknown name", {"remove", "demo.dpk", "a", "zzz"}},
      {"export an unknown name", {"export", "demo.dpk", "dir", "zzz"}},
      {"export into a missing directory", {"export", "demo.dpk", "absent", "a"}},
      {"extract into a missing directory", {"extract", "demo.dpk", "absent"}},
      {"compress a missing file", {"compress", "absent", "out"}},
      {"inflate a short file", {"inflate", "short", "out"}},
      {"inflate a stream shorter than stated", {"inflate", "understated", "out"}},
      {"inflate a stream longer than stated", {"inflate", "overstated", "out"}},
      {"inflate a size no stream can reach", {"inflate", "impossible", "out"}},
      {"inflate garbage", {"inflate", "garbage", "out"}},
  };
  ASSERT_EQ(mkdir(dir.File("dir").c_str(), 0700), 0);
  Write("file", "content");
  Write(longName, "content");
  Write("cut.dpk", package.substr(0, 50));
  Write("short", "abc");
  Write("understated", Framed(100, ZlibOf("only twenty-six letters!!")));
  Write("overstated", Framed(5, ZlibOf("more than five letters")));
  Write("impossible", Framed(0xFFFFFFFF, ZlibOf("x")));
  Write("garbage", Framed(10, "this is not a zlib stream"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Write("demo.dpk", package);
    ProgramResult result = Run(c.args);
    EXPECT_NE(result.status, 0);
    EXPECT_FALSE(result.timedOut);
    EXPECT_NE(result.err, "");
    EXPECT_EQ(Read("demo.dpk"), package);
    EXPECT_EQ(Read("cut.dpk"), package.substr(0, 50));
    EXPECT_FALSE(std::filesystem::exists(dir.File("absent.dpk")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("out")));
    EXPECT_EQ(Read("dir/zzz"), "");
  }
}

// The bundled minimal demo: a declaration, then the fourteen sections, all empty, the music
// section without a "file".
TEST(DemoSourcesTest, DocumentsHoldFourteenEmptySections) {
  for (const char* name : {"demo.xml", "loading.xml"}) {
    SCOPED_TRACE(name);
    TiXmlDocument document;
    ASSERT_TRUE(document.LoadFile((std::string(QV_SOURCE_DIR) + "/data/demo/" + name).c_str()));
    TiXmlNode* node = document.FirstChild();
    ASSERT_NE(node, nullptr);
    EXPECT_NE(node->ToDeclaration(), nullptr);
    int sections = 0;
    TiXmlElement* last = nullptr;
    for (node = node->NextSibling(); node; node = node->NextSibling()) {
      ++sections;
      last = node->ToElement();
      ASSERT_NE(last, nullptr);
      EXPECT_EQ(last->FirstChild(), nullptr);
    }
    EXPECT_EQ(sections, 14);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->Attribute("file"), nullptr);
  }
}

}  // namespace
