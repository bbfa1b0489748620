// Builds package files byte by byte for fixtures, independently of the package code under test:
// header "DP\1", 40-byte records (zero-padded name, big-endian first and last offsets), a 32-byte
// zero terminator, then the objects back to back.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using PackageObjects = std::vector<std::pair<std::string, std::string>>;

std::string BigEndian32(uint32_t value);
// One 40-byte object record.
std::string Record(const std::string& name, uint32_t first, uint32_t last);
// The 32 zero bytes that end the object table.
std::string Terminator();
// A whole package whose objects lie back to back after the table, in the order given.
std::string BackToBack(const PackageObjects& objects);
