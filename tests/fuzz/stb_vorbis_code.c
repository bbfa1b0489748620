// The Ogg Vorbis decoder's code, compiled from the system's own stb_vorbis.h into the music
// target, so that libFuzzer sees its branches and steers into the header parsing. The library the
// player links holds the same code; the program's copy takes its place in this target only. As in
// the player, the decoder takes all its memory from the player's fixed arena.
#include <stb/stb_vorbis.h>
