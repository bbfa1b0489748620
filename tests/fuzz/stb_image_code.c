// The image decoder's code, compiled from the system's own stb_image.h into the image target, so
// that libFuzzer sees its branches and steers into each format's header and data parsing. The
// library the player links holds the same code; the program's copy takes its place in this target
// only.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
