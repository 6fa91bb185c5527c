#include "decoder/packed_mask.h"

#include <algorithm>
#include <cstring>

#include "decoder/run_length_wide.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The wide skip is built where the wide planes are, and only its own
// functions for the wide instructions.
#if defined(ZIDIZ_WIDE_PLANES)
#include <immintrin.h>
#define WIDE __attribute__((target("avx512f,avx512bw")))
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

// Walks whole windows from the token start `from` while more than 8 pixels
// stay owed; returns where the exact walk takes over.
NibbleAt SkipNibblesFast(const uint8_t* data, size_t length, NibbleAt from, uint32_t* left) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  uint32_t owed = *left;                  // locals, so that they stay in registers
  uint32_t field = from.aligned ? 0 : 8;  // 8 * the window's first token start
  size_t at = from.pos;                   // the window's first byte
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

#if defined(ZIDIZ_WIDE_PLANES)
#if defined(__GNUC__) && !defined(__clang__)
// GCC's AVX-512 intrinsics start some results from a register left undefined
// on purpose, which these warnings report wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The same walk over 128 nibbles (64 bytes) at a time, without the chain of
// chunk tables: each chunk's tokens as a function of its first token start
// (0 to 3) come from independent table loads, and composing those functions
// in a parallel prefix gives every chunk its first start at once. From window
// to window only the window's whole function is applied, one byte shuffle.
// All of it stays in vector registers, so that the windows overlap.

// Bytes a window reads: its 64, the next one for the last pair, and one more
// for the count of a run that starts at its last nibble.
inline constexpr size_t kWideWindowReach = 66;
// At most 32 runs of 255 start in a window (a single accounts less than the
// run of 4 nibbles it would replace).
inline constexpr uint32_t kMaxWindowPixels = 4 * 32 * 255;

// A chunk of 8 nibbles (4 bytes), indexed by its equal-neighbour bits in the
// order the compares give them: bit j for nibble 2j against 2j + 1, bit 4 + j
// for nibble 2j + 1 against 2j + 2. For each first start (0 to 3), byte
// `first` holds the first start after the chunk, less 8 (bits 0 and 1), and
// the chunk's singles (bits 2 to 5); byte 4 + `first` its run starts, in the
// order of the index.
constexpr uint64_t MakeWideChunk(uint32_t equal) {
  const auto bit = [](uint32_t nibble) { return nibble % 2 * 4 + nibble / 2; };
  uint64_t chunk = 0;
  for (uint32_t first = 0; first < 4; ++first) {
    uint32_t runs = 0;
    uint32_t singles = 0;
    uint32_t at = first;
    while (at < 8) {
      if ((equal >> bit(at) & 1) != 0) {
        runs |= 1u << bit(at);
        at += 4;
      } else {
        ++singles;
        at += 1;
      }
    }
    chunk |= uint64_t{(at - 8) | singles << 2} << (8 * first) | uint64_t{runs} << (32 + 8 * first);
  }
  return chunk;
}

struct WideChunks {
  uint64_t chunks[256];
};

inline constexpr WideChunks kWideChunks = [] {
  WideChunks table{};
  for (uint32_t equal = 0; equal < 256; ++equal) table.chunks[equal] = MakeWideChunk(equal);
  return table;
}();

// Bit j of 4 bits as byte j of a dword, all ones or zero.
struct alignas(64) SpreadBits {
  uint32_t dwords[16];
};

inline constexpr SpreadBits kSpreadBits = [] {
  SpreadBits table{};
  for (uint32_t bits = 0; bits < 16; ++bits) {
    for (uint32_t j = 0; j < 4; ++j) table.dwords[bits] |= (bits >> j & 1) * (0xFFu << (8 * j));
  }
  return table;
}();

// The entries of 8 chunks, by their indices in the bytes of `indices`. Loaded
// one at a time, which measured faster than two gathers.
WIDE __m512i LoadChunks(uint64_t indices) {
  const auto entry = [&](uint32_t k) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kWideChunks.chunks[indices >> (8 * k) & 0xFF]));
  };
  const __m256i first = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(entry(0), entry(1))),
                                                _mm_unpacklo_epi64(entry(2), entry(3)), 1);
  const __m256i second = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(entry(4), entry(5))),
                                                 _mm_unpacklo_epi64(entry(6), entry(7)), 1);
  return _mm512_inserti64x4(_mm512_castsi256_si512(first), second, 1);
}

// Where each dword's bytes lie in its 128-bit lane, for the byte shuffle.
WIDE __m512i DwordsInLane() { return _mm512_set4_epi32(0x0C0C0C0C, 0x08080808, 0x04040404, 0); }

// Of 16 functions of 0..3 (one per dword, byte i the value at i), each
// composed with all those before it: dword c becomes f_c after ... after f_0.
WIDE __m512i ComposePrefix(__m512i functions) {
  const __m512i identity = _mm512_set1_epi32(0x03020100);
  const __m512i inLane = DwordsInLane();
  // Step d: each function after the one composed d places before (the identity before the first).
  functions = _mm512_shuffle_epi8(functions, _mm512_add_epi8(_mm512_alignr_epi32(functions, identity, 15), inLane));
  functions = _mm512_shuffle_epi8(functions, _mm512_add_epi8(_mm512_alignr_epi32(functions, identity, 14), inLane));
  functions = _mm512_shuffle_epi8(functions, _mm512_add_epi8(_mm512_alignr_epi32(functions, identity, 12), inLane));
  return _mm512_shuffle_epi8(functions, _mm512_add_epi8(_mm512_alignr_epi32(functions, identity, 8), inLane));
}

// The table entries of a window's 16 chunks, 8 in each.
struct WideEntries {
  __m512i low;
  __m512i high;
};

WIDE WideEntries LoadEntries(const uint8_t* window) {
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  const __m512i here = _mm512_loadu_si512(window);
  const __m512i high = _mm512_and_si512(_mm512_srli_epi16(here, 4), nibble);
  // Byte i: nibble 2i against 2i + 1, and 2i + 1 against 2i + 2.
  const __m512i evenEqual = _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(_mm512_and_si512(here, nibble), high));
  const __m512i oddEqual =
      _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(high, _mm512_and_si512(_mm512_loadu_si512(window + 1), nibble)));
  // Chunk c is dword c: its index is the sum of its bytes' bits.
  const __m512i bits = _mm512_or_si512(_mm512_and_si512(evenEqual, _mm512_set1_epi32(0x08040201)),
                                       _mm512_and_si512(oddEqual, _mm512_set1_epi32(static_cast<int>(0x80402010u))));
  const __m512i indices = _mm512_madd_epi16(_mm512_maddubs_epi16(bits, _mm512_set1_epi8(1)), _mm512_set1_epi16(1));
  const __m128i bytes = _mm512_cvtepi32_epi8(indices);
  uint64_t halves[2];  // through memory: a 32-bit build has no 64-bit moves from a vector
  std::memcpy(halves, &bytes, sizeof halves);
  return WideEntries{LoadChunks(halves[0]), LoadChunks(halves[1])};
}

// A window's chunks, one per dword: the moves and singles and the run
// starts for each first start, and where the chunks up to each lead.
struct WideChunkTokens {
  __m512i moves;
  __m512i runs;
  __m512i exits;
};

WIDE WideChunkTokens ComposeChunks(const WideEntries& entries) {
  const __m512i lowDwords = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
  const __m512i moves = _mm512_permutex2var_epi32(entries.low, lowDwords, entries.high);
  const __m512i runs =
      _mm512_permutex2var_epi32(entries.low, _mm512_add_epi32(lowDwords, _mm512_set1_epi32(1)), entries.high);
  return WideChunkTokens{moves, runs, ComposePrefix(_mm512_and_si512(moves, _mm512_set1_epi8(3)))};
}

struct WideWindow {
  __m512i units;  // the window's units, in 8 partial sums
  __m512i after;  // the first token start after it, in every byte
};

// The tokens of the window at `window` whose first token start is `first`
// (in every byte), from its chunks.
WIDE WideWindow CountWindow(const uint8_t* window, const WideChunkTokens& chunks, __m512i first) {
  const __m512i inLane = DwordsInLane();
  // Chunk c starts where the chunks before it lead from `first`; its tokens for that start.
  const __m512i entered = _mm512_shuffle_epi8(_mm512_alignr_epi32(chunks.exits, _mm512_set1_epi32(0x03020100), 15),
                                              _mm512_add_epi8(inLane, first));
  const __m512i pick = _mm512_add_epi8(inLane, entered);
  const __m512i runs = _mm512_shuffle_epi8(chunks.runs, pick);
  const __m512i singles =
      _mm512_and_si512(_mm512_srli_epi32(_mm512_shuffle_epi8(chunks.moves, pick), 2), _mm512_set1_epi32(0x0F));
  // As in the narrow walk: a run's count is byte i + 1 for a run at nibble
  // 2i, nibbles 2i + 3 and 2i + 4 for one at 2i + 1.
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  const __m512i next = _mm512_loadu_si512(window + 1);
  const __m512i oddCounts = _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi16(next, 4), nibble),
                                            _mm512_andnot_si512(nibble, _mm512_slli_epi16(_mm512_loadu_si512(window + 2), 4)));
  const __m512i spread = _mm512_load_si512(kSpreadBits.dwords);
  const __m512i evenUnits = _mm512_and_si512(next, _mm512_permutexvar_epi32(runs, spread));
  const __m512i oddUnits = _mm512_and_si512(oddCounts, _mm512_permutexvar_epi32(_mm512_srli_epi32(runs, 4), spread));
  const __m512i zero = _mm512_setzero_si512();
  const __m512i units = _mm512_add_epi64(_mm512_add_epi64(_mm512_sad_epu8(evenUnits, zero), _mm512_sad_epu8(oddUnits, zero)),
                                         _mm512_sad_epu8(singles, zero));
  // The whole window's function, applied to `first`.
  const __m512i whole = _mm512_permutexvar_epi32(_mm512_set1_epi32(15), chunks.exits);
  return WideWindow{units, _mm512_shuffle_epi8(whole, first)};
}

WIDE uint32_t PixelsOf(__m512i units) { return 4 * static_cast<uint32_t>(_mm512_reduce_add_epi64(units)); }

WIDE NibbleAt SkipNibblesWide(const uint8_t* data, size_t length, uint32_t* left) {
  uint32_t owed = *left;
  __m512i first = _mm512_setzero_si512();  // the window's first token start, 0 to 3, in every byte
  size_t at = 0;                           // the window's first byte
  // While whole windows cannot reach the plane's end, they go in batches
  // whose pixels are summed once. The table loads run two windows ahead and
  // the composing one, so that each window's work finds its inputs ready;
  // past the batch's last window they read that one again.
  while (owed > kMaxWindowPixels + 8 && length - at >= kWideWindowReach) {
    const size_t windows = std::min<size_t>((owed - 9) / kMaxWindowPixels, (length - at - 2) / 64);
    const size_t last = at + 64 * (windows - 1);
    WideChunkTokens chunks = ComposeChunks(LoadEntries(data + at));
    WideEntries entries = LoadEntries(data + std::min(at + 64, last));
    __m512i units = _mm512_setzero_si512();
    for (const size_t end = last + 64; at < end; at += 64) {
      const WideEntries ahead = LoadEntries(data + std::min(at + 128, last));
      const WideChunkTokens nextChunks = ComposeChunks(entries);
      const WideWindow window = CountWindow(data + at, chunks, first);
      units = _mm512_add_epi64(units, window.units);
      first = window.after;
      chunks = nextChunks;
      entries = ahead;
    }
    owed -= PixelsOf(units);
  }
  for (; length - at >= kWideWindowReach; at += 64) {
    const WideWindow window = CountWindow(data + at, ComposeChunks(LoadEntries(data + at)), first);
    const uint32_t pixels = PixelsOf(window.units);
    if (uint64_t{pixels} + 8 >= owed) break;
    owed -= pixels;
    first = window.after;
  }
  *left = owed;
  const auto start = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(first))) & 0xFFu;
  return NibbleAt{at + start / 2, start % 2 == 0};
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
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
  NibbleAt start{0, true};
#if defined(ZIDIZ_WIDE_PLANES)
  if (HasWidePlanes()) start = SkipNibblesWide(data, length, &left);
#endif
#if defined(__SSE2__)
  // The narrow windows take what is left of the wide ones'.
  start = SkipNibblesFast(data, length, start, &left);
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
