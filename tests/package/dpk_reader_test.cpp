// Object lookup in packages whose bytes are laid out here by hand, so that the format itself is
// checked and not only the writer's and reader's agreement.
#include "package/dpk_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/package_bytes.h"
#include "support/run_program.h"

namespace {

// What one DpkReadObject call gave back: whether it returned a block, a copy of that block's
// bytes, the size left in the out-parameter, and everything printed to standard output during the
// call.
struct Lookup {
  bool found = false;
  std::string bytes;
  uint32_t size = 0;
  std::string out;
};

// Preloaded into the size out-parameter so a test can tell a size the reader wrote from one it
// left alone; every failed lookup must leave this value.
constexpr uint32_t kUntouched = 0xDEADBEEF;

// Sets size to kUntouched, captures standard output around a single lookup, then copies the
// returned block using the size the reader wrote and frees it. On a null return, bytes stays empty
// and found false. The name goes in as a C string, so it ends at its first zero byte.
Lookup Find(FILE* package, const std::string& name) {
  Lookup result;
  result.size = kUntouched;
  testing::internal::CaptureStdout();
  uint8_t* bytes = DpkReadObject(package, name.c_str(), &result.size);
  result.out = testing::internal::GetCapturedStdout();
  if (bytes) {
    result.found = true;
    result.bytes.assign(reinterpret_cast<char*>(bytes), result.size);
    free(bytes);
  }
  return result;
}

// Writes each test package to its own file in a scratch directory and keeps every stream open
// until TearDown, so a test can run lookups on several packages at once.
class DpkReaderTest : public testing::Test {
 protected:
  FILE* Open(const std::string& bytes) {
    // Numbered by how many packages were opened so far (p0.dpk, p1.dpk, and so on), so a second
    // Open in one test never overwrites a file whose stream is still open.
    std::string path = dir.File("p" + std::to_string(opened.size()) + ".dpk");
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    FILE* file = fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr);
    opened.push_back(file);
    return file;
  }
  void TearDown() override {
    for (FILE* file : opened) fclose(file);
  }
  ScratchDir dir;
  std::vector<FILE*> opened;
};

// Printed when the scan reaches the terminator without a match.
const char kNotFound[] = "End of object table reached!\n";
// Printed when the table ends before any terminator: an error line, then the same end-of-table
// line.
const char kCut[] = "unexpected error\nEnd of object table reached!\n";

TEST_F(DpkReaderTest, NamesMatchByteForByteAndWhole) {
  FILE* package = Open(BackToBack({{"demo.xmlz", "DEMO"},
                                   {"Demo.xmlz", "capital"},
                                   {"x", "single"},
                                   {std::string(31, 'n'), "longest"}}));
  struct Case {
    const char* label;
    std::string name;
    const char* bytes;  // null: not found
  } cases[] = {
      {"exact", "demo.xmlz", "DEMO"},
      {"case matters", "Demo.xmlz", "capital"},
      {"one byte", "x", "single"},
      {"31 bytes", std::string(31, 'n'), "longest"},
      {"proper prefix", "demo", nullptr},
      {"longer than stored", "demo.xmlzz", nullptr},
      {"upper case", "DEMO.XMLZ", nullptr},
      {"32 bytes", std::string(32, 'n'), nullptr},
      {"empty", "", nullptr},
  };
  // Comparison is exact over the whole name, case included; 31 bytes is the longest name that can
  // be found. Every hit prints nothing; every miss prints kNotFound and leaves size untouched.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Lookup got = Find(package, c.name);
    if (c.bytes) {
      EXPECT_TRUE(got.found);
      EXPECT_EQ(got.bytes, c.bytes);
      EXPECT_EQ(got.size, strlen(c.bytes));
      EXPECT_EQ(got.out, "");
    } else {
      EXPECT_FALSE(got.found);
      EXPECT_EQ(got.size, kUntouched);
      EXPECT_EQ(got.out, kNotFound);
    }
  }
}

// The scan stops at the first matching record, so the later twin is never returned.
TEST_F(DpkReaderTest, FirstOfTwoEqualNamesWins) {
  FILE* package = Open(BackToBack({{"a", "other"}, {"twin", "first"}, {"twin", "second"}}));
  EXPECT_EQ(Find(package, "twin").bytes, "first");
}

TEST_F(DpkReaderTest, SizeZeroObjectIsABlockOfNoBytes) {
  // The empty object sits at the very end of the file: first offset = file size.
  FILE* package = Open(BackToBack({{"five", "12345"}, {"empty", ""}}));
  Lookup got = Find(package, "empty");
  // Found means a non-null block, so zero bytes still come back as a returned block. Here the
  // header, two 40-byte records and the terminator make 115 bytes, five fills 115..119, and
  // empty's first offset is 120.
  EXPECT_TRUE(got.found);
  EXPECT_EQ(got.size, 0u);
  EXPECT_EQ(got.out, "");
}

// The 3-byte header followed by the 32-byte terminator, 35 bytes in all: every name is a miss that
// prints kNotFound.
TEST_F(DpkReaderTest, HeaderAndTerminatorOnlyHoldsNothing) {
  FILE* package = Open("DP\x01" + Terminator());
  for (const char* name : {"demo.xmlz", "loading.xmlz", "x"}) {
    Lookup got = Find(package, name);
    EXPECT_FALSE(got.found) << name;
    EXPECT_EQ(got.out, kNotFound);
  }
}

// The three leading bytes are replaced, yet the lookup still succeeds, so the reader skips them
// unchecked.
TEST_F(DpkReaderTest, HeaderIsNotLookedAt) {
  std::string bytes = BackToBack({{"a", "AAA"}});
  bytes.replace(0, 3, "zz\x07");
  EXPECT_EQ(Find(Open(bytes), "a").bytes, "AAA");
}

TEST_F(DpkReaderTest, OffsetsNeedNeitherOrderNorContiguity) {
  // Data area "0123456789" at 155; "late" takes 7..9, "early" 0..4, "overlap" 3..7.
  std::string bytes = "DP\x01" + Record("late", 162, 164) + Record("early", 155, 159) +
                      Record("overlap", 158, 162) + Terminator() + "0123456789";
  FILE* package = Open(bytes);
  // Ranges are inclusive and taken as given: 162..164 is 3 bytes, 155..159 is 5, and 158..162
  // shares bytes with both.
  EXPECT_EQ(Find(package, "late").bytes, "789");
  EXPECT_EQ(Find(package, "early").bytes, "01234");
  EXPECT_EQ(Find(package, "overlap").bytes, "34567");
}

// Each lookup starts with the stream at the end of the file, and names repeat, so each call must
// seek for itself and return a fresh copy.
TEST_F(DpkReaderTest, RepeatedLookupsInAnyOrderGiveEqualCopies) {
  FILE* package = Open(BackToBack({{"a", "alpha"}, {"b", "beta"}, {"c", "gamma"}}));
  for (const char* name : {"c", "a", "c", "b", "a"}) {
    // The stream's position on entry must not matter.
    fseek(package, 0, SEEK_END);
    Lookup got = Find(package, name);
    EXPECT_EQ(got.bytes, name[0] == 'a' ? "alpha" : name[0] == 'b' ? "beta" : "gamma");
  }
}

// Each record takes 40 bytes after the 3-byte header (a 32-byte name field, then two offsets), and
// the terminator 32. Each case cuts the three-record package at a different depth, and the search
// for a missing name must end with kCut.
TEST_F(DpkReaderTest, TableCutShortEndsTheSearch) {
  std::string whole = BackToBack({{"a", "alpha"}, {"b", "beta"}, {"c", "gamma"}});
  struct Case {
    const char* label;
    size_t length;
  } cases[] = {
      {"header only", 3},
      {"inside the first name", 3 + 10},
      {"after the first record", 3 + 40},
      {"inside the last record's name", 3 + 80 + 31},
      {"inside the terminator", 3 + 120 + 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Lookup got = Find(Open(whole.substr(0, c.length)), "missing");
    EXPECT_FALSE(got.found);
    EXPECT_EQ(got.out, kCut);
    EXPECT_EQ(got.size, kUntouched);
  }
}

// 36 bytes of the record are kept: the name field and the first offset only. The name matches, but
// a half-read record is not used; the reader prints one line naming it.
TEST_F(DpkReaderTest, MatchingRecordCutInsideItsOffsetsIsNotRead) {
  std::string bytes = "DP\x01" + Record("cut", 43, 45).substr(0, 36);
  Lookup got = Find(Open(bytes), "cut");
  EXPECT_FALSE(got.found);
  EXPECT_EQ(got.size, kUntouched);
  EXPECT_NE(got.out.find("cut"), std::string::npos) << got.out;
  EXPECT_EQ(std::count(got.out.begin(), got.out.end(), '\n'), 1) << got.out;
}

TEST_F(DpkReaderTest, OffsetsOutsideTheFileAreNotRead) {
  // The data area is 115..119 ("12345"); the file holds 120 bytes.
  struct Case {
    const char* label;
    uint32_t first, last;
  } cases[] = {
      {"first past the end", 121, 125},
      {"last past the end", 115, 120},
      {"last before first minus one", 118, 116},
      {"whole address range", 0, 0xFFFFFFFF},
      {"top of the range", 0xFFFFFF00, 0xFFFFFFFF},
      {"size that wraps to zero", 0x80000000, 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string bytes = "DP\x01" + Record("good", 115, 119) + Record("bad", c.first, c.last) +
                        Terminator() + "12345";
    // 3 + 2 * 40 + 32 + 5 = 120, so the data area starts at 115, as the good record says.
    ASSERT_EQ(bytes.size(), 120u);
    FILE* package = Open(bytes);
    // With last - first + 1 in 32-bit arithmetic, 0..0xFFFFFFFF and 0x80000000..0x7FFFFFFF both
    // give 0 and 118..116 gives -1, yet each must be refused with one line naming the record. good
    // is then still found in the same file.
    Lookup got = Find(package, "bad");
    EXPECT_FALSE(got.found);
    EXPECT_EQ(got.size, kUntouched);
    EXPECT_NE(got.out.find("bad"), std::string::npos) << got.out;
    EXPECT_EQ(std::count(got.out.begin(), got.out.end(), '\n'), 1) << got.out;
    EXPECT_EQ(Find(package, "good").bytes, "12345");
  }
}

// A table long enough to be read in several pieces: every record is found wherever it lies, and a
// cut anywhere, at or around record boundaries, ends the search the same way.
TEST_F(DpkReaderTest, LongTablesAreScannedWhole) {
  constexpr int kObjects = 4096;
  std::vector<std::pair<std::string, std::string>> objects;
  for (int i = 0; i < kObjects; ++i) {
    std::string name = "object" + std::to_string(i);
    objects.push_back({name, name + "-bytes"});
  }
  std::string whole = BackToBack(objects);
  FILE* package = Open(whole);
  // Every seventh record, from the last downward, so hits land throughout the table.
  for (int i = kObjects - 1; i >= 0; i -= 7) {
    Lookup got = Find(package, objects[i].first);
    EXPECT_EQ(got.bytes, objects[i].second) << i;
  }
  // One past the last index is never stored, so the whole table is scanned to the terminator.
  EXPECT_EQ(Find(package, "object4096").out, kNotFound);

  // Record indexes on and around powers of two. Cuts fall at a record's start (0), one byte in, at
  // the end of its 32-byte name field (31, 32), and one byte short of its 40 bytes (39).
  for (size_t record : {0, 1, 63, 64, 255, 256, 257, 1023, 1024, 1025, 2048, 4095}) {
    for (size_t into : {0, 1, 31, 32, 39}) {
      SCOPED_TRACE("cut " + std::to_string(into) + " bytes into record " + std::to_string(record));
      // The file keeps the header, record whole records, then into bytes of the next one.
      FILE* cut = Open(whole.substr(0, 3 + 40 * record + into));
      EXPECT_EQ(Find(cut, "missing").out, kCut);
      if (record > 0) {
        // The record before the cut is whole, but its object's bytes are gone with the cut.
        Lookup before = Find(cut, objects[record - 1].first);
        EXPECT_FALSE(before.found);
        EXPECT_NE(before.out.find(objects[record - 1].first), std::string::npos) << before.out;
      }
    }
  }
}

}  // namespace
