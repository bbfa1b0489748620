/*
 * Advances one shared linear congruential state per call and returns its bits 16 to 30.
 */
#include "texgen/random.h"

uint32_t TexGenRandomState = 0;

uint32_t TexGenRandom() {
  // Unsigned multiplication and addition wrap modulo 2^32.
  TexGenRandomState = TexGenRandomState * 1103515245u + 12345u;
  return (TexGenRandomState >> 16) & 0x7FFFu;
}
