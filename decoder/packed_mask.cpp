#include "decoder/packed_mask.h"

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

// Where the exact walk goes on: a byte of the plane, and whether the next
// nibble is its low one. A byte position, not a nibble count, so that it
// cannot wrap where size_t is 32 bits.
struct NibbleAt {
  size_t pos;
  bool aligned;
};

#if defined(__SSE2__)
// Read as a stream of nibbles (low first), a packed plane is tokens N, or
// N N Klow Khigh for a run of K nibbles. The run thresholds (more than 8
// pixels owed at a byte boundary, more than 4 in mid-byte) both hold while
// more than 8 are owed, and then a token is a run exactly where its nibble
// equals the next one. So the fast path takes 32 nibbles (16 bytes) at a time:
// the equal neighbours and every nibble's count found at once, the chain of
// token starts through small tables, and the pixels summed in one vector pass.
// A window is taken whole only when more than 8 pixels stay owed after it, so
// each of its tokens was owed more than 8 as well.

// Bytes a window reads: its 16, the next one for the last pair, and one more
// for the count of a run that starts at its last nibble.
inline constexpr size_t kWindowReach = 18;

// A window's nibbles go in chunks of 8. Given the equal-neighbour bits of a
// chunk and its first token start (0 to 3; the nibbles before it belong to a
// run token of the chunk before), the chunk's tokens are fixed: `runStarts`
// holds 0xFF at each run token's first nibble, to pick out the run's count,
// and `singleStarts` 1 at each single, the units of 4 pixels it accounts.
struct alignas(16) ChunkStarts {
  uint8_t runStarts[8];
  uint8_t singleStarts[8];
};

struct ChunkTokens {
  ChunkStarts starts[256][4];
  // Field `first` (8 bits at 8 * first): 8 * the first token start after
  // the chunk, less 8. Kept as the shift that selects the next chunk's field,
  // so that stepping from chunk to chunk is a shift and a mask.
  uint32_t nextField[256];
};

constexpr ChunkTokens MakeChunkTokens() {
  ChunkTokens tokens{};
  for (uint32_t equal = 0; equal < 256; ++equal) {
    for (uint32_t first = 0; first < 4; ++first) {
      ChunkStarts& starts = tokens.starts[equal][first];
      uint32_t at = first;
      for (; at < 8; at += (equal >> at & 1) != 0 ? 4u : 1u) {
        if ((equal >> at & 1) != 0) {
          starts.runStarts[at] = 0xFF;
        } else {
          starts.singleStarts[at] = 1;
        }
      }
      tokens.nextField[equal] |= 8 * (at - 8) << (8 * first);
    }
  }
  return tokens;
}

inline constexpr ChunkTokens kChunkTokens = MakeChunkTokens();

// The starts of the chunk with equal-neighbour bits `equal`, whose first
// token start selects field `field` (8 * first) of its nextField.
__m128i LoadChunkStarts(uint32_t equal, uint32_t field) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(&kChunkTokens.starts[equal][field / 8]));
}

// Walks whole windows while more than 8 pixels stay owed; returns where the
// exact walk takes over.
NibbleAt SkipNibblesFast(const uint8_t* data, size_t length, uint32_t* left) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  uint32_t owed = *left;  // locals, so that they stay in registers
  uint32_t field = 0;     // 8 * the window's first token start
  size_t at = 0;          // the window's first byte
  for (; length - at >= kWindowReach; at += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 2));
    const __m128i high = _mm_and_si128(_mm_srli_epi16(here, 4), nibble);
    // Nibble 2i against 2i + 1, and 2i + 1 against 2i + 2.
    const __m128i evenRuns = _mm_cmpeq_epi8(_mm_and_si128(here, nibble), high);
    const __m128i oddRuns = _mm_cmpeq_epi8(high, _mm_and_si128(next, nibble));
    const auto equal = static_cast<uint32_t>(_mm_movemask_epi8(_mm_unpacklo_epi8(evenRuns, oddRuns))) |
                       static_cast<uint32_t>(_mm_movemask_epi8(_mm_unpackhi_epi8(evenRuns, oddRuns))) << 16;
    // A run's count is the byte formed by its third and fourth nibbles: byte
    // i + 1 for a run at nibble 2i, and nibbles 2i + 3, 2i + 4 for one at 2i + 1.
    const __m128i oddCounts = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(next, 4), nibble),
                                           _mm_andnot_si128(nibble, _mm_slli_epi16(after, 4)));
    __m128i chunks[4];
    uint32_t nextField = field;
    for (uint32_t chunk = 0; chunk < 4; ++chunk) {
      const uint32_t bits = equal >> (8 * chunk) & 0xFFu;
      chunks[chunk] = LoadChunkStarts(bits, nextField);
      nextField = kChunkTokens.nextField[bits] >> nextField & 0xFFu;
    }
    // Counts where runs start, ones where singles do: their sum is the window's units.
    const __m128i firstUnits =
        _mm_or_si128(_mm_and_si128(_mm_unpacklo_epi8(next, oddCounts), _mm_unpacklo_epi64(chunks[0], chunks[1])),
                     _mm_unpackhi_epi64(chunks[0], chunks[1]));
    const __m128i secondUnits =
        _mm_or_si128(_mm_and_si128(_mm_unpackhi_epi8(next, oddCounts), _mm_unpacklo_epi64(chunks[2], chunks[3])),
                     _mm_unpackhi_epi64(chunks[2], chunks[3]));
    const __m128i sums = _mm_add_epi64(_mm_sad_epu8(firstUnits, _mm_setzero_si128()),
                                       _mm_sad_epu8(secondUnits, _mm_setzero_si128()));
    const auto pixels = 4 * static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    if (uint64_t{pixels} + 8 >= owed) break;
    owed -= pixels;
    field = nextField;
  }
  *left = owed;
  return NibbleAt{at + field / 16, field % 16 == 0};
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
  const NibbleAt start = SkipNibblesFast(data, length, &left);
#else
  const NibbleAt start{0, true};
#endif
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
