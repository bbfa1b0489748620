// Walks fuzzed document text through LoadDocument, the whole way the player reads a document:
// the text is packed as the compressed object the player expects (so every input inflates), then
// parsed and walked through all fourteen sections and their loaders. Odd-length inputs are read as
// the demo document (progress counting, buffer objects), even-length ones as the loading document.
// Nothing may fault; a document that parses leaves every pool made. tests/fuzz/document_xml.dict
// gives the fuzzer the section and attribute names.
#include "fuzz_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzLoadDocument(FuzzCompressedObject(std::string(reinterpret_cast<const char*>(data), size)),
                   size % 2 == 1);
  return 0;
}
