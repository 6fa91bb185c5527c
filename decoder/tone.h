// The 4 x 4 ordered screen through which every layer above the base is drawn.
#pragma once

#include <cstdint>

namespace zidiz {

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

// One layer's screen as byte masks (0xFF where the screen lets a pixel
// through), a row of the matrix repeated along each entry. The extra columns
// let a span start at any column phase and still read a whole block.
inline constexpr uint32_t kToneBlock = 64;

struct ToneRowMasks {
  alignas(16) uint8_t rows[4][kToneBlock + 4];
};

ToneRowMasks BuildToneRowMasks(uint32_t level);

}  // namespace zidiz
