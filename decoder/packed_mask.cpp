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
// Read as a stream of nibbles (low first), a packed plane is tokens N, or
// N N Klow Khigh for a run of K nibbles; the run thresholds (more than 8
// pixels owed at a byte boundary, more than 4 in mid-byte) both hold while
// more than 8 are owed. So the fast path walks nibbles as the run-length
// planes walk bytes: a window's equal neighbours found at once, and each
// token a shift and a bit scan.
inline constexpr uint32_t kNibbleWindow = 31;  // bit 31 is a stop, not a pair
inline constexpr uint32_t kNibbleWindowStop = uint32_t{1} << kNibbleWindow;
// Bytes a window reads: 16 and the next one for its pairs, and two for the
// count of a run that starts at its last nibble.
inline constexpr size_t kNibbleWindowReach = 18;

// Bit j: nibble j of the 16 bytes at `bytes` equals nibble j + 1.
uint32_t NibblePairs(const uint8_t* bytes) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 1));
  const __m128i low = _mm_and_si128(here, nibble);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(here, 4), nibble);
  const __m128i inByte = _mm_cmpeq_epi8(low, high);                               // nibbles 2i, 2i + 1
  const __m128i acrossBytes = _mm_cmpeq_epi8(high, _mm_and_si128(next, nibble));  // nibbles 2i + 1, 2i + 2
  const auto first = static_cast<uint32_t>(_mm_movemask_epi8(_mm_unpacklo_epi8(inByte, acrossBytes)));
  const auto second = static_cast<uint32_t>(_mm_movemask_epi8(_mm_unpackhi_epi8(inByte, acrossBytes)));
  return ((first | second << 16) & (kNibbleWindowStop - 1)) | kNibbleWindowStop;
}

// The byte formed by nibbles `at` and `at` + 1 of the plane.
uint32_t NibblePair(const uint8_t* data, size_t at) {
  const uint32_t two = uint32_t{data[at / 2]} | uint32_t{data[at / 2 + 1]} << 8;
  return (two >> (4 * (at & 1))) & 0xFFu;
}

// Walks whole windows while more than 8 pixels are owed; returns the nibble
// where the exact walk takes over.
size_t SkipNibblesFast(const uint8_t* data, size_t length, uint32_t* left) {
  uint32_t owed = *left;  // a local, so that it stays in a register
  size_t nibble = 0;
  while (owed > 8 && length - nibble / 2 >= kNibbleWindowReach) {
    const uint8_t* window = data + nibble / 2;
    const uint32_t pairs = NibblePairs(window);
    auto cur = static_cast<uint32_t>(nibble & 1);
    while (true) {
      const auto singles = static_cast<uint32_t>(std::countr_zero(pairs >> cur));
      // The singles must lie in the plane, and the run after them must be one
      // whichever nibble it starts at.
      if (4 * uint64_t{singles} + 8 >= owed) {
        *left = owed;
        return static_cast<size_t>(2 * (window - data)) + cur;
      }
      owed -= 4 * singles;
      cur += singles;
      if (cur == kNibbleWindow) break;
      Account(4 * NibblePair(window, cur + 2), &owed);
      cur += 4;
      if (cur >= kNibbleWindow) break;
    }
    nibble = static_cast<size_t>(2 * (window - data)) + cur;
  }
  *left = owed;
  return nibble;
}
#endif

}  // namespace

bool SkipPackedMask(ByteReader& in, uint32_t planeSize) {
  // The scan runs over what remains; positions are relative to the plane's start.
  const uint8_t* data = in.Here();
  const size_t length = in.Remaining();
  const auto fail = [&](size_t needed) {
    in.Fail(uint64_t{in.Pos()} + needed, PicturePart::maskPlane);
    return false;
  };
  uint32_t left = planeSize;
#if defined(__SSE2__)
  const size_t nibble = SkipNibblesFast(data, length, &left);
#else
  const size_t nibble = 0;
#endif
  size_t pos = nibble / 2;
  bool aligned = nibble % 2 == 0;  // the next nibble is the low nibble of data[pos]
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
