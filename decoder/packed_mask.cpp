#include "decoder/packed_mask.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zidiz {
namespace {

// Each nibble stands for 4 mask pixels. `left` counts down so that a large
// run count can never overflow the tally.
void Account(uint32_t pixels, uint32_t* left) { *left = pixels >= *left ? 0 : *left - pixels; }

uint32_t Low(uint8_t byte) { return byte & 0x0Fu; }
uint32_t High(uint8_t byte) { return uint32_t{byte} >> 4; }

#if defined(__SSE2__)
// How many of the 16 bytes at `bytes` hold two single nibbles each when the
// first is met at a byte boundary: a byte whose nibbles differ, and whose
// high nibble differs from the next byte's low one, can open no run, whatever
// is left of the plane. Reads 17 bytes.
size_t SingleNibbleBytes(const uint8_t* bytes) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 1));
  const __m128i low = _mm_and_si128(here, nibble);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(here, 4), nibble);
  const __m128i pairs = _mm_or_si128(_mm_cmpeq_epi8(low, high), _mm_cmpeq_epi8(high, _mm_and_si128(next, nibble)));
  return static_cast<size_t>(std::countr_zero(static_cast<unsigned>(_mm_movemask_epi8(pairs)) | 0x10000u));
}
#endif

}  // namespace

bool SkipPackedMask(ByteReader& in, uint32_t planeSize) {
  // The scan runs over what remains; positions are relative to the plane's start.
  const uint8_t* data = in.Here();
  const size_t length = in.Remaining();
  size_t pos = 0;
  const auto fail = [&](size_t needed) {
    in.Fail(uint64_t{in.Pos()} + needed, PicturePart::maskPlane);
    return false;
  };
  uint32_t left = planeSize;
  bool aligned = true;  // the next nibble is the low nibble of data[pos]
  // Every step either accounts pixels or moves pos on, and pos is bounded by
  // the data: a chain of zero-count runs ends at the data's end.
  while (left > 0) {
    if (pos >= length) return fail(pos + 1);
#if defined(__SSE2__)
    if (aligned && length - pos >= 17) {
      const size_t whole = left / 8;  // bytes of singles that stay inside the plane
      const size_t singles = SingleNibbleBytes(data + pos);
      const size_t skipped = singles < whole ? singles : whole;
      if (skipped > 0) {
        pos += skipped;
        left -= static_cast<uint32_t>(8 * skipped);
        continue;
      }
    }
#endif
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
