// The 4 x 4 ordered screen through which every layer above the base is drawn.
#pragma once

#include <cstdint>

namespace zidiz {

inline constexpr uint32_t kToneLevels = 17;  // 0 (nothing) to 16 (everything)

// Tone level k lets through the cells whose threshold is k or less, so each
// level's cells include those of every level below it.
inline constexpr uint8_t kToneMatrix[4][4] = {
    {11, 3, 9, 1},
    {7, 15, 5, 13},
    {10, 2, 12, 4},
    {6, 14, 8, 16},
};

// Levels above 16 draw like 16. x and y count from the picture's top-left
// pixel; only their two low bits matter, so y = -1 (as unsigned) is row 3.
bool ToneCovers(uint32_t level, uint32_t x, uint32_t y);

// Every level's screen as byte masks (0xFF where the screen lets a pixel
// through): a matrix row repeated along each entry, so a 16-byte load from
// column (x & 3) gives the mask of the 16 pixels from column x on.
inline constexpr uint32_t kToneMaskRow = 32;

struct ToneMasks {
  alignas(16) uint8_t rows[kToneLevels][4][kToneMaskRow];
};

// Built once, by the compiler: no layer pays for its screen.
inline constexpr ToneMasks kToneMasks = [] {
  ToneMasks masks{};
  for (uint32_t level = 0; level < kToneLevels; ++level) {
    for (uint32_t row = 0; row < 4; ++row) {
      for (uint32_t column = 0; column < kToneMaskRow; ++column) {
        masks.rows[level][row][column] = kToneMatrix[row][column & 3] <= level ? 0xFF : 0x00;
      }
    }
  }
  return masks;
}();

}  // namespace zidiz
