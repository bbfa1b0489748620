// Reads fuzzed compressed objects (a u32 little-endian inflated size, then a zlib stream) along
// both paths that inflate them: the player's ReadCompressedObject, on a package holding the object,
// and `qvpack inflate`, whose file is compiled in with its entry point renamed. zlib's one-call
// inflate is the independent reading (FuzzInflate). A good object must be accepted by both with
// exactly its bytes; any other must be refused, by qvpack with no output and no temporary file
// left. The player also refuses stated sizes of 2 GiB and more, which its inflater cannot count.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fuzz_support.h"
#include "player/document_read.h"

#define main QvpackMain
#include "tools/qvpack.cpp"
#undef main

namespace {

void CheckPlayer(const uint8_t* data, size_t size, bool good, const std::string& expected) {
  std::string package =
      FuzzPackage({{"object", std::string(reinterpret_cast<const char*>(data), size)}});
  FILE* packageFile =
      FuzzOpenBytes(reinterpret_cast<const uint8_t*>(package.data()), package.size());
  const uint32_t kUntouched = 0xdeadbeef;
  uint32_t inflatedSize = kUntouched;
  uint8_t* inflated = ReadCompressedObject(packageFile, "object", &inflatedSize);
  fclose(packageFile);
  bool accepted = good && expected.size() < size_t(INT32_MAX);
  FUZZ_CHECK((inflated != nullptr) == accepted);
  if (inflated) {
    FUZZ_CHECK(inflatedSize == expected.size());
    FUZZ_CHECK(memcmp(inflated, expected.data(), expected.size()) == 0);
  } else {
    FUZZ_CHECK(inflatedSize == kUntouched);
  }
  free(inflated);
}

void CheckQvpack(const uint8_t* data, size_t size, bool good, const std::string& expected) {
  static const std::string dir = FuzzPrivateDir() + "/inflate";
  static const bool made = mkdir(dir.c_str(), 0700) == 0;
  FUZZ_CHECK(made);
  const std::string input = dir + "/object.z";
  const std::string output = dir + "/object";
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string expected;
  const bool good = FuzzInflate(data, size, &expected);
  CheckPlayer(data, size, good, expected);
  CheckQvpack(data, size, good, expected);
  return 0;
}
