/*
 * Tests one pixel against the repeating threshold matrix.
 */
#include "decoder/tone.h"

#include "decoder/picture.h"

namespace zidiz {

bool ToneCovers(uint32_t level, uint32_t x, uint32_t y) {
  const uint32_t clamped = level > kMaxTone ? kMaxTone : level;
  // The smallest threshold is 1, so level 0 covers nothing.
  return kToneMatrix[y & 3][x & 3] <= clamped;
}

}  // namespace zidiz
