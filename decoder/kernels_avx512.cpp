// The plane kernels of processors with AVX-512BW and BMI2, 64 pixels at a
// time (x86 builds of 32 and 64 bits, both Windows modules' too).
#include <immintrin.h>

#include <cstring>

#include "decoder/kernel_parts.h"
#include "decoder/kernels_sse2.h"
#include "decoder/plane_kernels.h"
#include "decoder/tone.h"

namespace zidiz {
namespace {

// Singles are found 63 at a time; bit 63 of a window's pair bits is a stop.
// From a token start, the window's pair test reads 65 bytes and its copy 64,
// and a run reads 3.
constexpr uint32_t kWindow = 63;
constexpr uint64_t kWindowStop = uint64_t{1} << kWindow;
constexpr uint32_t kWindowReach = 65;
// Tokens begun before a span's limit write at most 254 bytes past it.
static_assert(kExpansionOverrun >= 255);

// A run longer than its first store.
void FillRest(uint8_t* run, __m512i fill, uint32_t count) {
  for (uint32_t k = 64; k < count; k += 64) _mm512_storeu_si512(run + (k < count - 64 ? k : count - 64), fill);
}

// The 16-byte expansion with 64-byte stores, while kWindowReach bytes of data
// remain. A token is a run where its first byte equals the next; that test
// waits for no earlier token, so a run after a run costs no bit scan and its
// start is the previous start plus 3. Singles are found a window at a time:
// up to 63, the pairs of the next 64 bytes compared at once, copied in one
// store. A run of up to 64 pixels is one store, a longer one stores up to one
// ending at its end. A token is taken only when it starts inside the plane
// and the span (`room` pixels from `dst`), its singles all inside them too.
// Stores past a token's end are overwritten by the next tokens or, past the
// plane's end, land in the slack (at most index planeSize + 253).
uint8_t* ExpandRuns(TokenScan& scan, uint8_t* dst, const uint8_t* limit) {
  if (static_cast<size_t>(scan.end - scan.at) < kWindowReach) return dst;
  const auto span = static_cast<size_t>(limit - dst);
  const size_t room = scan.left < span ? scan.left : span;
  const uint8_t* const last = scan.end - kWindowReach;  // the last token start taken here
  const uint8_t* at = scan.at;
  size_t produced = 0;
  while (at <= last) {
    if (at[0] != at[1]) {
      const uint64_t pairs = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at), _mm512_loadu_si512(at + 1));
      const auto singles = static_cast<uint32_t>(__builtin_ctzll((pairs & (kWindowStop - 1)) | kWindowStop));
      if (produced + singles >= room) break;
      _mm512_storeu_si512(dst + produced, _mm512_loadu_si512(at));
      if (singles == kWindow) {
        // A window of nothing but singles: the next start is a known step
        // on, not one that waits for this window's bit scan.
        produced += kWindow;
        at += kWindow;
        continue;
      }
      produced += singles;
      at += singles;
      if (at > last) break;
    } else if (produced >= room) {
      break;
    }
    const uint32_t count = at[2] + (at[2] == 0 ? 1u : 0u);  // 0 and 1 both mean one
    const __m512i fill = _mm512_set1_epi8(static_cast<char>(at[0]));
    _mm512_storeu_si512(dst + produced, fill);
    if (count > 64) [[unlikely]] FillRest(dst + produced, fill, count);
    produced += count;
    at += 3;
  }
  scan.at = at;
  scan.left = produced >= scan.left ? 0 : scan.left - static_cast<uint32_t>(produced);
  return dst + produced;
}

// Every level's screen as bit masks of 64 pixels, [level][screen row][first
// column mod 4]: bit k for the pixel k further on. Built by the compiler.
struct ToneScreens {
  uint64_t bits[kToneLevels][4][4];
};
constexpr ToneScreens kToneScreens = [] {
  ToneScreens screens{};
  for (uint32_t level = 0; level < kToneLevels; ++level) {
    for (uint32_t row = 0; row < 4; ++row) {
      for (uint32_t phase = 0; phase < 4; ++phase) {
        for (uint32_t k = 0; k < 64; ++k) {
          if (kToneMatrix[row][(phase + k) & 3] <= level) screens.bits[level][row][phase] |= uint64_t{1} << k;
        }
      }
    }
  }
  return screens;
}();

// A block of 64 pixels: a pixel is replaced where the layer's value differs
// from its key and its screen covers the position, by masked stores, which
// leave the other pixels alone without reading them.
void BlendBlock(uint8_t* dst, const uint8_t* src, uint64_t screen, LayerRule rule) {
  const __m512i values = _mm512_loadu_si512(src);
  const uint64_t shown =
      rule.keyed ? _mm512_mask_cmpneq_epi8_mask(screen, values, _mm512_set1_epi8(static_cast<char>(rule.key)))
                 : screen;
  _mm512_mask_storeu_epi8(dst, shown, values);
}

// Draws a row piece in 64-pixel blocks. The screen's period of 4 divides 64,
// so one screen serves every block; the last block overlaps the one before
// it, and drawing a pixel twice from the same source gives the same pixel. A
// piece shorter than a block is drawn with masked loads and stores, which
// touch its own bytes only.
void BlendPiece(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t level, uint32_t screenRow, uint32_t column,
                LayerRule rule) {
  const uint64_t* screens = kToneScreens.bits[level][screenRow];
  const uint64_t screen = screens[column & 3];
  if (screen == 0) return;  // no cell of this screen row is covered
  if (count < 64) {
    const uint64_t within = (uint64_t{1} << count) - 1;  // count < 64
    const __m512i values = _mm512_maskz_loadu_epi8(within, src);
    uint64_t shown = screen & within;
    if (rule.keyed) shown = _mm512_mask_cmpneq_epi8_mask(shown, values, _mm512_set1_epi8(static_cast<char>(rule.key)));
    _mm512_mask_storeu_epi8(dst, shown, values);
    return;
  }
  uint32_t k = 0;
  for (; k + 64 <= count; k += 64) BlendBlock(dst + k, src + k, screen, rule);
  if (k < count) {
    const uint32_t last = count - 64;
    BlendBlock(dst + last, src + last, screens[(column + last) & 3], rule);
  }
}

void BlendSpan(const LayerBrush& brush, uint32_t at, const uint8_t* values, uint32_t count) {
  kernel_parts::BlendRows(brush, at, values, count,
                          [&](uint8_t* dst, const uint8_t* src, uint32_t length, uint32_t screenRow, uint32_t column) {
                            BlendPiece(dst, src, length, brush.level, screenRow, column, brush.rule);
                          });
}

size_t Least(size_t a, size_t b) { return a < b ? a : b; }

#if defined(__GNUC__) && !defined(__clang__)
// GCC's AVX-512 intrinsics start some results from a register left undefined
// on purpose, which these warnings report wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The packed mask walk of the 16-byte kernels over 128 nibbles (64 bytes) at
// a time, without the chain of chunk tables: each chunk's tokens as a
// function of its first token start (0 to 3) come from independent table
// loads, and composing those functions in a parallel prefix gives every chunk
// its first start at once. From window to window only the window's whole
// function is applied, one byte shuffle. All of it stays in vector registers,
// so that the windows overlap.

// Bytes a window reads: its 64, the next one for the last pair, and one more
// for the count of a run that starts at its last nibble.
constexpr size_t kMaskWindowReach = 66;
// At most 32 runs of 255 start in a window (a single accounts less than the
// run of 4 nibbles it would replace).
constexpr uint32_t kMaxWindowPixels = 4 * 32 * 255;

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

constexpr WideChunks kWideChunks = [] {
  WideChunks table{};
  for (uint32_t equal = 0; equal < 256; ++equal) table.chunks[equal] = MakeWideChunk(equal);
  return table;
}();

// Bit j of 4 bits as byte j of a dword, all ones or zero.
struct alignas(64) SpreadBits {
  uint32_t dwords[16];
};

constexpr SpreadBits kSpreadBits = [] {
  SpreadBits table{};
  for (uint32_t bits = 0; bits < 16; ++bits) {
    for (uint32_t j = 0; j < 4; ++j) table.dwords[bits] |= (bits >> j & 1) * (0xFFu << (8 * j));
  }
  return table;
}();

// The entries of 8 chunks, by their indices in the bytes of `indices`. Loaded
// one at a time, which measured faster than two gathers.
__m512i LoadChunks(uint64_t indices) {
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
__m512i DwordsInLane() { return _mm512_set4_epi32(0x0C0C0C0C, 0x08080808, 0x04040404, 0); }

// Of 16 functions of 0..3 (one per dword, byte i the value at i), each
// composed with all those before it: dword c becomes f_c after ... after f_0.
__m512i ComposePrefix(__m512i functions) {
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

WideEntries LoadEntries(const uint8_t* window) {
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

WideChunkTokens ComposeChunks(const WideEntries& entries) {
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
WideWindow CountWindow(const uint8_t* window, const WideChunkTokens& chunks, __m512i first) {
  const __m512i inLane = DwordsInLane();
  // Chunk c starts where the chunks before it lead from `first`; its tokens for that start.
  const __m512i entered = _mm512_shuffle_epi8(_mm512_alignr_epi32(chunks.exits, _mm512_set1_epi32(0x03020100), 15),
                                              _mm512_add_epi8(inLane, first));
  const __m512i pick = _mm512_add_epi8(inLane, entered);
  const __m512i runs = _mm512_shuffle_epi8(chunks.runs, pick);
  const __m512i singles =
      _mm512_and_si512(_mm512_srli_epi32(_mm512_shuffle_epi8(chunks.moves, pick), 2), _mm512_set1_epi32(0x0F));
  // As in the 16-byte walk: a run's count is byte i + 1 for a run at nibble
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

uint32_t PixelsOf(__m512i units) { return 4 * static_cast<uint32_t>(_mm512_reduce_add_epi64(units)); }

NibbleAt SkipNibblesWide(const uint8_t* data, size_t length, uint32_t* left) {
  uint32_t owed = *left;
  __m512i first = _mm512_setzero_si512();  // the window's first token start, 0 to 3, in every byte
  size_t at = 0;                           // the window's first byte
  // While whole windows cannot reach the plane's end, they go in batches
  // whose pixels are summed once. The table loads run two windows ahead and
  // the composing one, so that each window's work finds its inputs ready;
  // past the batch's last window they read that one again.
  while (owed > kMaxWindowPixels + 8 && length - at >= kMaskWindowReach) {
    const size_t windows = Least((owed - 9) / kMaxWindowPixels, (length - at - 2) / 64);
    const size_t last = at + 64 * (windows - 1);
    WideChunkTokens chunks = ComposeChunks(LoadEntries(data + at));
    WideEntries entries = LoadEntries(data + Least(at + 64, last));
    __m512i units = _mm512_setzero_si512();
    for (const size_t end = last + 64; at < end; at += 64) {
      const WideEntries ahead = LoadEntries(data + Least(at + 128, last));
      const WideChunkTokens nextChunks = ComposeChunks(entries);
      const WideWindow window = CountWindow(data + at, chunks, first);
      units = _mm512_add_epi64(units, window.units);
      first = window.after;
      chunks = nextChunks;
      entries = ahead;
    }
    owed -= PixelsOf(units);
  }
  for (; length - at >= kMaskWindowReach; at += 64) {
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

// The wide windows, then the 16-byte ones over what is left of them.
NibbleAt SkipMaskNibbles(const uint8_t* data, size_t length, uint32_t* left) {
  return sse2::SkipMaskNibblesFrom(data, length, SkipNibblesWide(data, length, left), left);
}

}  // namespace

constinit const PlaneKernels kAvx512Kernels{"avx512", ExpandRuns, BlendSpan, SkipMaskNibbles, sse2::CopyStreaming};

}  // namespace zidiz
