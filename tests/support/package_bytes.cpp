#include "support/package_bytes.h"

#include <cstdint>

namespace {

void PutBigEndian32(std::string& out, size_t at, uint32_t value) {
  out[at] = static_cast<char>(value >> 24);
  out[at + 1] = static_cast<char>(value >> 16);
  out[at + 2] = static_cast<char>(value >> 8);
  out[at + 3] = static_cast<char>(value);
}

}  // namespace

std::string MakePackageBytes(const PackageObjects& objects) {
  std::string bytes("DP\x01", 3);
  bytes.append(40 * objects.size() + 32, '\0');
  for (size_t i = 0; i < objects.size(); ++i) {
    size_t record = 3 + 40 * i;
    bytes.replace(record, objects[i].first.size(), objects[i].first);
    uint32_t first = static_cast<uint32_t>(bytes.size());
    PutBigEndian32(bytes, record + 32, first);
    PutBigEndian32(bytes, record + 36, first + static_cast<uint32_t>(objects[i].second.size()) - 1);
    bytes += objects[i].second;
  }
  return bytes;
}
