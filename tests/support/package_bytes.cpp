/*
 * Builds package bytes, with BackToBack working out each object's offsets from the header and
 * table sizes and writing each record through Record and BigEndian32.
 */
#include "support/package_bytes.h"

std::string BigEndian32(uint32_t value) {
  return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

std::string Record(const std::string& name, uint32_t first, uint32_t last) {
  std::string field = name;
  field.resize(32, '\0');
  return field + BigEndian32(first) + BigEndian32(last);
}

std::string Terminator() { return std::string(32, '\0'); }

std::string BackToBack(const PackageObjects& objects) {
  std::string table;
  std::string data;
  // Data starts after the 3-byte header, the 40-byte records and the 32-byte terminator: two
  // objects give 115.
  uint32_t offset = 35 + 40 * uint32_t(objects.size());
  for (const auto& [name, bytes] : objects) {
    // Offsets are inclusive; an empty object gets last = first - 1.
    table += Record(name, offset, offset + uint32_t(bytes.size()) - 1);
    data += bytes;
    offset += uint32_t(bytes.size());
  }
  return "DP\x01" + table + Terminator() + data;
}
