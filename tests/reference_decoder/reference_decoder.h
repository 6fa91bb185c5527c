// A literal decoder for the tests: one pixel at a time, every byte read through
// a bounds check, 64-bit positions. It is slow and plain on purpose, so that
// the real decoder's bulk paths can be compared with the rules byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder/picture.h"

namespace zidiz::testing {

// The tone thresholds, written out here rather than taken from the decoder.
inline constexpr uint8_t kReferenceToneMatrix[4][4] = {
    {11, 3, 9, 1},
    {7, 15, 5, 13},
    {10, 2, 12, 4},
    {6, 14, 8, 16},
};

struct ReferenceLayer {
  LayerHeader header;
  uint64_t headerStart;
  uint64_t paletteStart;
  uint64_t pixelStart;
  uint64_t maskStart;
  uint64_t end;
};

struct ReferenceResult {
  DecodeStatus status = DecodeStatus::ok;
  PicturePart part = PicturePart::header;  // where it failed
  uint32_t layer = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
  uint32_t planeSize = 0;
  std::vector<uint8_t> info;    // kInfoBlockSize bytes when ok
  std::vector<uint8_t> pixels;  // planeSize + kPixelSlack bytes when ok
  std::vector<ReferenceLayer> layers;  // the layers walked, up to a failure
};

ReferenceResult ReferenceDecode(Bytes picture);

// Where a packed mask plane starting at `start` ends; false when it runs past the data.
bool ReferenceSkipPackedMask(Bytes picture, uint64_t start, uint32_t planeSize, uint64_t* end);

}  // namespace zidiz::testing
