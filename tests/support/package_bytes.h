// Builds package files byte by byte for fixtures, independently of the package code under test:
// header "DP\1", 40-byte records (zero-padded name, big-endian first and last offsets), a 32-byte
// zero terminator, then the objects back to back.
#pragma once

#include <string>
#include <utility>
#include <vector>

using PackageObjects = std::vector<std::pair<std::string, std::string>>;

std::string MakePackageBytes(const PackageObjects& objects);
