// The generators' random sequence against the C standard's sample rand(), computed here.
#include "texgen/random.h"

#include <gtest/gtest.h>

namespace {

TEST(TexGenRandom, FollowsTheSampleRandOfTheCStandard) {
  TexGenRandomState = 0;
  uint64_t next = 0;
  for (int i = 0; i < 1000; ++i) {
    next = (next * 1103515245ull + 12345ull) % 4294967296ull;
    ASSERT_EQ(TexGenRandom(), (next / 65536) % 32768) << "step " << i;
  }
}

}  // namespace
