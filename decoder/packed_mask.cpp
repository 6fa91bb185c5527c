#include "decoder/packed_mask.h"

namespace zidiz {
namespace {

// Each nibble stands for 4 mask pixels. `left` counts down so that a large
// run count can never overflow the tally.
void Account(uint32_t pixels, uint32_t* left) { *left = pixels >= *left ? 0 : *left - pixels; }

uint32_t Low(uint8_t byte) { return byte & 0x0Fu; }
uint32_t High(uint8_t byte) { return uint32_t{byte} >> 4; }

}  // namespace

bool SkipPackedMask(ByteReader& in, uint32_t planeSize, const PlaneKernels& kernels) {
  // The scan runs over what remains; positions are relative to the plane's start.
  const uint8_t* data = in.Here();
  const size_t length = in.Remaining();
  const auto fail = [&](size_t needed) {
    in.Fail(uint64_t{in.Pos()} + needed, PicturePart::maskPlane);
    return false;
  };
  uint32_t left = planeSize;
  const NibbleAt start = kernels.skipMaskNibbles(data, length, &left);
  size_t pos = start.pos;
  bool aligned = start.aligned;  // the next nibble is the low nibble of data[pos]
  // Every step either accounts pixels or moves pos on, and pos is bounded by
  // the data: a chain of zero-count runs ends at the data's end.
  while (left > 0) {
    if (pos >= length) return fail(pos + 1);
    const uint8_t b0 = data[pos];
    if (aligned) {
      // A byte-aligned run needs more than 8 pixels left, not 4.
      if (left > 8 && Low(b0) == High(b0)) {
        if (length - pos < 2) return fail(pos + 2);
        Account(4 * uint32_t{data[pos + 1]}, &left);
        pos += 2;
      } else {
        Account(4, &left);
        aligned = false;
      }
      continue;
    }
    if (left > 4) {
      // More than 4 pixels left means more nibbles follow, so data[pos + 1] is needed anyway.
      if (length - pos < 2) return fail(pos + 2);
      const uint8_t b1 = data[pos + 1];
      if (High(b0) == Low(b1)) {
        if (length - pos < 3) return fail(pos + 3);
        Account(4 * (High(b1) + 16 * Low(data[pos + 2])), &left);
        pos += 2;
        continue;
      }
    }
    Account(4, &left);
    pos += 1;
    aligned = true;
  }
  // A plane that ends in mid-byte includes that byte.
  in.Advance(aligned ? pos : pos + 1);
  return true;
}

}  // namespace zidiz
