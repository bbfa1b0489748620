// Reads a fuzzed package through the player's reader: DpkReadObject looks up the names of its
// first records and a few names around them, and every answer must match an independent reading
// of the format: the first record of the name, its bytes when its offsets lie inside the file,
// null otherwise, and the size written only on success.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "package/dpk_reader.h"

namespace {

void CheckLookup(const std::string& bytes, const FuzzTable& table, const std::string& name) {
  std::string expected;
  const FuzzRecord* record = name.size() < kDpkNameSize ? FuzzFindFirst(table, name) : nullptr;
  bool found = record && FuzzRecordBytes(bytes, *record, &expected);

  FILE* package = FuzzOpenBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  const uint32_t kUntouched = 0xdeadbeef;
  uint32_t size = kUntouched;
  uint8_t* object = DpkReadObject(package, name.c_str(), &size);
  fclose(package);

  FUZZ_CHECK((object != nullptr) == found);
  if (object) {
    FUZZ_CHECK(size == expected.size());
    FUZZ_CHECK(memcmp(object, expected.data(), size) == 0);
  } else {
    FUZZ_CHECK(size == kUntouched);
  }
  free(object);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  FuzzTable table = FuzzReadTable(bytes);

  std::vector<std::string> names = {"", "absent", std::string(31, 'n'), std::string(32, 'n')};
  for (size_t i = 0; i < table.records.size() && i < 4; ++i) {
    const std::string& name = table.records[i].name;
    names.push_back(name);
    // One byte shorter and one longer: a lookup must match the whole name, not a prefix.
    names.push_back(name.substr(0, name.size() - 1));
    names.push_back(name + "x");
  }
  for (const std::string& name : names) {
    // A C string stops at its first zero, so a name with one inside cannot be asked for.
    if (name.find('\0') == std::string::npos) CheckLookup(bytes, table, name);
  }
  return 0;
}
