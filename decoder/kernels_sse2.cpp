// The plane kernels of processors with SSE2, 16 bytes at a time: the
// baseline of every x86 build here.
#include <emmintrin.h>

#include <cstring>

#include "decoder/kernel_parts.h"
#include "decoder/kernels_sse2.h"
#include "decoder/plane_kernels.h"
#include "decoder/tone.h"

namespace zidiz {
namespace {

// The fast path reads a window of one machine word's worth of bytes at a
// time. Its last bit is no pair but a stop: the window's tokens are those
// that start before it.
using PairBits = size_t;
constexpr uint32_t kWindow = 8 * sizeof(PairBits) - 1;
constexpr PairBits kWindowStop = PairBits{1} << kWindow;
static_assert(kExpansionOverrun >= kWindow + 255 + 16);
// Bytes a window may read: the pair test of its last byte, the count byte of a
// run that starts there, and whole 16-byte loads of singles up to its end.
constexpr uint32_t kWindowReach = kWindow + 17;

// The lowest set bit of `bits`, which are not 0.
uint32_t LowestBit(PairBits bits) {
  if constexpr (sizeof(PairBits) == sizeof(unsigned long long)) {
    return static_cast<uint32_t>(__builtin_ctzll(bits));
  } else {
    return static_cast<uint32_t>(__builtin_ctz(static_cast<unsigned>(bits)));
  }
}

// Bit j < kWindow: byte j equals byte j + 1, so a token that starts at j is a run.
PairBits PairsInWindow(const uint8_t* at) {
  PairBits pairs = 0;
  for (uint32_t k = 0; k < kWindow; k += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + k));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + k + 1));
    pairs |= static_cast<PairBits>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, next)))) << k;
  }
  return (pairs & (kWindowStop - 1)) | kWindowStop;
}

// Each byte value repeated 16 times: a run's fill in one load.
struct RunFills {
  alignas(16) uint8_t rows[256][16];
};
constexpr RunFills kRunFills = [] {
  RunFills fills{};
  for (uint32_t value = 0; value < 256; ++value) {
    for (uint8_t& byte : fills.rows[value]) byte = static_cast<uint8_t>(value);
  }
  return fills;
}();

// Stores the `count` bytes at `from` in 16-byte pieces, the first one always;
// up to 15 bytes past the end are overwritten (16 when count is 0).
void CopyAhead(uint8_t* dst, const uint8_t* from, uint32_t count) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
  for (uint32_t k = 16; k < count; k += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
  }
}

// A run of `count` (1 to 255) bytes of one value: 64 bytes always, so that
// the run lengths of drawings take no branch on their length, and for a
// longer run stores up to one that ends exactly at its end.
void FillAhead(uint8_t* dst, uint8_t value, uint32_t count) {
  const __m128i fill = _mm_load_si128(reinterpret_cast<const __m128i*>(kRunFills.rows[value]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), fill);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), fill);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), fill);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 48), fill);
  for (uint32_t k = 64; k < count; k += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (k < count - 16 ? k : count - 16)), fill);
  }
}

// Fast steps over whole windows while kWindowReach bytes of data remain. The
// pairs of a window are found at once, so each token costs a shift and a bit
// scan, not a byte compare that waits on the previous token. A token is taken
// only when it starts inside the plane and the span (`room` pixels from
// `dst`); its singles are all inside them too. Stores run ahead of the
// tokens' ends; what they write past them is overwritten by the next tokens
// or, past the plane's end, lands in the slack (at most index planeSize + 253).
// Stops where a token needs the exact path.
uint8_t* ExpandTokensFast(TokenScan& scan, uint8_t* dst, const uint8_t* limit) {
  const auto span = static_cast<size_t>(limit - dst);
  const size_t room = scan.left < span ? scan.left : span;
  const uint8_t* at = scan.at;
  size_t produced = 0;
  uint32_t cur = 0;  // the next token, from `at`
  while (static_cast<size_t>(scan.end - at) >= kWindowReach) {
    const PairBits pairs = PairsInWindow(at);
    cur = 0;
    while (true) {  // `cur` is inside the window here
      const uint32_t singles = LowestBit(pairs >> cur);
      // Drawings are mostly runs after runs: branching on that, instead of
      // always adding the singles, keeps the bit scan off the path from one
      // token to the next.
      if (singles != 0) {
        if (produced + singles >= room) goto done;
        CopyAhead(dst + produced, at + cur, singles);
        produced += singles;
        cur += singles;
        if (cur == kWindow) break;
      } else if (produced >= room) {
        goto done;
      }
      const uint32_t count = at[cur + 2] + (at[cur + 2] == 0 ? 1u : 0u);  // 0 and 1 both mean one
      FillAhead(dst + produced, at[cur], count);
      produced += count;
      cur += 3;
      if (cur >= kWindow) break;  // the run's count byte lay past the window
    }
    at += cur;
    cur = 0;
  }
done:
  scan.at = at + cur;
  scan.left = produced >= scan.left ? 0 : scan.left - static_cast<uint32_t>(produced);
  return dst + produced;
}

void Blend16(uint8_t* dst, const uint8_t* src, __m128i mask, __m128i key, bool keyed) {
  const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i below = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
  const __m128i pass = keyed ? _mm_andnot_si128(_mm_cmpeq_epi8(values, key), mask) : mask;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                   _mm_or_si128(_mm_and_si128(pass, values), _mm_andnot_si128(pass, below)));
}

// Draws a row piece in 16-byte blocks, where there are any; `row` is the
// piece's screen row in kToneMasks, `phase` its first column mod 4.
void BlendPiece(uint8_t* dst, const uint8_t* src, uint32_t count, const uint8_t* row, uint32_t phase, LayerRule rule) {
  if (count < 16) {
    kernel_parts::BlendBytes(dst, src, count, row + phase, rule);
    return;
  }
  // The mask's period of 4 divides 16, so one mask serves every block; the
  // last block overlaps the one before it, and drawing a byte twice from the
  // same source gives the same byte.
  const __m128i key = _mm_set1_epi8(static_cast<char>(rule.key));
  const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + phase));
  uint32_t k = 0;
  for (; k + 16 <= count; k += 16) Blend16(dst + k, src + k, mask, key, rule.keyed);
  if (k < count) {
    const uint32_t last = count - 16;
    const __m128i lastMask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + ((phase + last) & 3)));
    Blend16(dst + last, src + last, lastMask, key, rule.keyed);
  }
}

void BlendSpan(const LayerBrush& brush, uint32_t at, const uint8_t* values, uint32_t count) {
  kernel_parts::BlendRows(brush, at, values, count,
                          [&](uint8_t* dst, const uint8_t* src, uint32_t length, uint32_t screenRow, uint32_t column) {
                            BlendPiece(dst, src, length, kToneMasks.rows[brush.level][screenRow], column & 3,
                                       brush.rule);
                          });
}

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
constexpr size_t kMaskWindowReach = 18;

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

constexpr ChunkTokens kChunkTokens = MakeChunkTokens();

// The starts of the chunk with equal-neighbour bits `equal`, whose first
// token start selects field `field` (8 * first) of its nextField.
__m128i LoadChunkStarts(uint32_t equal, uint32_t field) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(&kChunkTokens.starts[equal][field / 8]));
}

}  // namespace

// Walks whole windows from the token start `from` while more than 8 pixels
// stay owed; returns where the exact walk takes over.
NibbleAt sse2::SkipMaskNibblesFrom(const uint8_t* data, size_t length, NibbleAt from, uint32_t* left) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  uint32_t owed = *left;                  // locals, so that they stay in registers
  uint32_t field = from.aligned ? 0 : 8;  // 8 * the window's first token start
  size_t at = from.pos;                   // the window's first byte
  for (; length - at >= kMaskWindowReach; at += 16) {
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

namespace {

NibbleAt SkipMaskNibbles(const uint8_t* data, size_t length, uint32_t* left) {
  return sse2::SkipMaskNibblesFrom(data, length, NibbleAt{0, true}, left);
}

}  // namespace

// Streaming stores to 16-byte-aligned pieces of `dst`, the unaligned head and
// the tail copied plainly.
void sse2::CopyStreaming(uint8_t* dst, const uint8_t* src, uint32_t count) {
  const auto head = static_cast<uint32_t>(-reinterpret_cast<uintptr_t>(dst) & 15);
  std::memcpy(dst, src, head);
  uint32_t k = head;
  for (; k + 16 <= count; k += 16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k)));
  }
  std::memcpy(dst + k, src + k, count - k);
  _mm_sfence();  // the streamed stores are seen before the block is handed over
}

constinit const PlaneKernels kSse2Kernels{"sse2", ExpandTokensFast, BlendSpan, SkipMaskNibbles, sse2::CopyStreaming};

}  // namespace zidiz
