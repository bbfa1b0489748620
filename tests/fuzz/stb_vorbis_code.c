// The Ogg Vorbis decoder's code, compiled from the system's own stb_vorbis.h into the music
// target, so that libFuzzer sees its branches and steers into the header parsing. The library the
// player links holds the same code; the program's copy takes its place in this target only.
//
// Its allocations go through the target, which frees whatever the decoder leaves behind after
// each input: on some damaged headers it drops a block of up to 16 MB, once per opened file in
// the player, but once per input here, which would fill the memory within minutes.
#include <alloca.h>
#include <malloc.h>
#include <stdlib.h>

void* FuzzVorbisMalloc(size_t size);
void* FuzzVorbisRealloc(void* block, size_t size);
void FuzzVorbisFree(void* block);
#define malloc FuzzVorbisMalloc
#define realloc FuzzVorbisRealloc
#define free FuzzVorbisFree

#include <stb/stb_vorbis.h>
