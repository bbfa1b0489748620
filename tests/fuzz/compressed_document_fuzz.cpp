// Walks fuzzed compressed documents through LoadDocument: the bytes are the document object
// itself (a u32 little-endian size, then a zlib stream), so a damaged size or stream meets the
// player's inflating before the text meets its parser and loaders. A document is read only when
// the object is good by zlib's own reading (FuzzInflate); nothing may fault either way.
#include "fuzz_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string inflated;
  const bool good = FuzzInflate(data, size, &inflated);
  const bool loaded =
      FuzzLoadDocument(std::string(reinterpret_cast<const char*>(data), size), size % 2 == 1);
  if (loaded) FUZZ_CHECK(good);
  return 0;
}
