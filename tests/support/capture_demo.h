// What the capture's end-to-end tests share: the ramp demo, whose pixels tell the time each frame
// was drawn at, and the names and listing of a directory output. Built on the coloured demo and
// the document and package builders, independently of qvcapture's own code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The ramp demo: the coloured demo's full-screen grid, whose red is a linear curve of the item's
// time, 1/255 a hundredth, 0 at hundredth kRampZero: a frame drawn at hundredth h shows red
// h - kRampZero from hundredth 145 to 400, so each frame's pixels tell its time. The item starts
// at 0 and lasts `lengthHundredths`; the music section names `musicFile` (none when empty).
constexpr uint32_t kRampZero = 145;
constexpr uint32_t kRampLength = 400;
std::string RampDemoPackage(const std::string& musicFile, uint32_t lengthHundredths = kRampLength);

// The red of the ramp demo's frame at `timeMs`.
int RampRed(uint32_t timeMs);

// Every entry of a directory but "." and "..", hidden ones included, sorted; empty when the
// directory is missing.
std::vector<std::string> Entries(const std::string& path);

// "frame-000042.png".
std::string FrameName(uint32_t index);

// What a directory output of `frames` frames holds.
std::vector<std::string> DirectoryOutput(uint32_t frames, bool withMusic);
