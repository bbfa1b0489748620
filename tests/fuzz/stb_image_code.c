// The image decoder's code, compiled from the system's own stb_image.h into the image target, so
// that libFuzzer sees its branches and steers into each format's header and data parsing. The
// library the player links holds the same code; the program's copy takes its place in this target
// only.
//
// This copy zeroes what it allocates. The decoder reads Huffman tables of a progressive JPEG scan
// that no table segment defined, so with unzeroed memory such an input faults or not depending on
// what the heap held before; zeroed, the fuzzer goes on past that known fault of the library.
#include <stdlib.h>

#define STBI_MALLOC(size) calloc(1, size)
#define STBI_REALLOC(block, size) realloc(block, size)
#define STBI_FREE(block) free(block)
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
