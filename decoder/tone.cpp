#include "decoder/tone.h"

#include "decoder/picture.h"

namespace zidiz {

bool ToneCovers(uint32_t level, uint32_t x, uint32_t y) {
  const uint32_t clamped = level > kMaxTone ? kMaxTone : level;
  return kToneMatrix[y & 3][x & 3] <= clamped;
}

ToneRowMasks BuildToneRowMasks(uint32_t level) {
  ToneRowMasks masks;
  for (uint32_t row = 0; row < 4; ++row) {
    for (uint32_t column = 0; column < kToneBlock + 4; ++column) {
      masks.rows[row][column] = ToneCovers(level, column, row) ? 0xFF : 0x00;
    }
  }
  return masks;
}

}  // namespace zidiz
