// What the kernel files share. Each is built for its own instructions, so
// everything here has internal linkage: each file gets a copy of its own, and
// no copy built for one set can stand in for another's (see
// decoder/CMakeLists.txt, which checks that the files share no code).
#pragma once

#include <cstdint>

#include "decoder/plane_kernels.h"
#include "decoder/tone.h"

namespace zidiz::kernel_parts {

// Draws `count` pixels from `at` on, row piece by row piece: `piece(dst, src,
// count, screenRow, column)` draws one, with the screen row of its stored row
// (its y from the top, mod 4) and its first column. Rows are stored bottom
// first while the screen is anchored at the top row, so the screen row steps
// down with every stored row (and keeps stepping for a run that spills past
// the plane into the slack).
template <class Piece>
static inline void BlendRows(const LayerBrush& brush, uint32_t at, const uint8_t* values, uint32_t count,
                             Piece&& piece) {
  const uint32_t row = at / brush.stride;
  uint32_t column = at - row * brush.stride;
  uint32_t screenRow = (brush.height - 1 - row) & 3;
  uint8_t* dst = brush.pixels + at;
  while (count > 0) {
    const uint32_t length = count < brush.stride - column ? count : brush.stride - column;
    piece(dst, values, length, screenRow, column);
    dst += length;
    values += length;
    count -= length;
    column += length;
    if (column == brush.stride) {
      column = 0;
      screenRow = (screenRow - 1) & 3;
    }
  }
}

// One pixel at a time through `mask`, the screen row's byte masks from the
// piece's column phase on (kToneMasks' layout).
static inline void BlendBytes(uint8_t* dst, const uint8_t* src, uint32_t count, const uint8_t* mask, LayerRule rule) {
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t pass = rule.keyed && src[k] == rule.key ? 0x00 : mask[k & 3];
    dst[k] = static_cast<uint8_t>((src[k] & pass) | (dst[k] & ~pass));
  }
}

}  // namespace zidiz::kernel_parts
