// Inflates fuzzed compressed objects (a u32 little-endian inflated size, then a zlib stream)
// through `qvpack inflate`, whose file is compiled in with its entry point renamed. zlib's one-call
// uncompress is the independent reading: an object is good when its stream inflates to exactly the
// stated size, ends there with no byte after it, and its stated size is one deflate can reach from
// that many bytes. A good object must be accepted with exactly those bytes written; any other must
// be refused with no output and no temporary file left.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fuzz_support.h"

#define main QvpackMain
#include "tools/qvpack.cpp"
#undef main

namespace {

// Whether the object is good, and its inflated bytes when it is.
bool InflateIndependently(const uint8_t* data, size_t size, std::string* inflated) {
  if (size < 4) return false;
  uint32_t stated = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                    uint32_t(data[3]) << 24;
  // deflate's best ratio is about 1032 : 1; a larger stated size cannot come from the stream.
  if (stated > uint64_t(size - 4) * 1032) return false;
  inflated->assign(stated, '\0');
  uLongf produced = stated;
  uLong consumed = uLong(size - 4);
  Bytef spare;
  int result = uncompress2(stated ? reinterpret_cast<Bytef*>(&(*inflated)[0]) : &spare, &produced,
                           data + 4, &consumed);
  return result == Z_OK && produced == stated && consumed == size - 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = FuzzPrivateDir() + "/inflate";
  static const bool made = mkdir(dir.c_str(), 0700) == 0;
  FUZZ_CHECK(made);
  const std::string input = dir + "/object.z";
  const std::string output = dir + "/object";

  std::string expected;
  const bool good = InflateIndependently(data, size, &expected);

  FUZZ_CHECK(FuzzWriteFile(input, std::string(reinterpret_cast<const char*>(data), size)));
  std::string args[] = {"qvpack", "inflate", input, output};
  char* argv[] = {&args[0][0], &args[1][0], &args[2][0], &args[3][0], nullptr};
  const int status = QvpackMain(4, argv);

  FUZZ_CHECK((status == 0) == good);
  std::set<std::string> tree;
  FuzzListTree(dir, "", &tree);
  if (good) {
    std::string written;
    FUZZ_CHECK(FuzzReadFile(output, &written) && written == expected);
    FUZZ_CHECK(tree == std::set<std::string>({"object", "object.z"}));
  } else {
    FUZZ_CHECK(tree == std::set<std::string>({"object.z"}));
  }
  unlink(output.c_str());
  return 0;
}
