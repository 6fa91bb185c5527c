// Run-length pixel planes: a token is a single byte v, or v, v, c for a run of
// c pixels (one pixel when c is 0 or 1). Tokens are expanded into the span a
// store hands out: the pixel block itself for the base layer, a small scratch
// span for a layer above it, which the store then draws in one pass.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decoder/byte_reader.h"

namespace zidiz {
namespace detail {

// How far past a span's limit an expansion may write: a token begun just
// before it may be a window's worth of singles and a run of 255, and the
// last store of either may run 16 bytes on.
inline constexpr uint32_t kExpansionOverrun = 8 * sizeof(size_t) + 255 + 16;

struct TokenScan {
  const uint8_t* start;  // the plane's first byte
  const uint8_t* at;     // the next token
  const uint8_t* end;    // the end of the data
  uint32_t left;         // pixels still owed to the plane
  bool failed = false;
  size_t needed = 0;     // from `start`: the length a cut-off token needed
};

#if defined(__SSE2__)
// The fast path reads a window of one machine word's worth of bytes at a
// time. Its last bit is no pair but a stop: the window's tokens are those
// that start before it.
using PairBits = size_t;
inline constexpr uint32_t kWindow = 8 * sizeof(PairBits) - 1;
inline constexpr PairBits kWindowStop = PairBits{1} << kWindow;
static_assert(kExpansionOverrun >= kWindow + 255 + 16);
// Bytes a window may read: the pair test of its last byte, the count byte of a
// run that starts there, and whole 16-byte loads of singles up to its end.
inline constexpr uint32_t kWindowReach = kWindow + 17;

// Bit j < kWindow: byte j equals byte j + 1, so a token that starts at j is a run.
inline PairBits PairsInWindow(const uint8_t* at) {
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
inline constexpr RunFills kRunFills = [] {
  RunFills fills{};
  for (uint32_t value = 0; value < 256; ++value) {
    for (uint8_t& byte : fills.rows[value]) byte = static_cast<uint8_t>(value);
  }
  return fills;
}();

// Stores the `count` bytes at `from` in 16-byte pieces, the first one always;
// up to 15 bytes past the end are overwritten (16 when count is 0).
inline void CopyAhead(uint8_t* dst, const uint8_t* from, uint32_t count) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
  for (uint32_t k = 16; k < count; k += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
  }
}

// A run of `count` (1 to 255) bytes of one value: 64 bytes always, so that
// the run lengths of drawings take no branch on their length, and for a
// longer run stores up to one that ends exactly at its end.
inline void FillAhead(uint8_t* dst, uint8_t value, uint32_t count) {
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
inline uint8_t* ExpandTokensFast(TokenScan& scan, uint8_t* dst, const uint8_t* limit) {
  const auto span = static_cast<size_t>(limit - dst);
  const size_t room = scan.left < span ? scan.left : span;
  const uint8_t* at = scan.at;
  size_t produced = 0;
  uint32_t cur = 0;  // the next token, from `at`
  while (static_cast<size_t>(scan.end - at) >= kWindowReach) {
    const PairBits pairs = PairsInWindow(at);
    cur = 0;
    while (true) {  // `cur` is inside the window here
      const auto singles = static_cast<uint32_t>(std::countr_zero(pairs >> cur));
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
#endif

// One token at a time, writing exactly its pixels: the plane's last few
// pixels, the data's last few bytes. The pair test never reaches past the
// data: a byte with nothing after it is a single, and so is the plane's final
// pixel when its count byte would lie past the data.
inline uint8_t* ExpandTokensExact(TokenScan& scan, uint8_t* dst, const uint8_t* limit) {
  while (scan.left > 0 && dst < limit) {
    const auto available = static_cast<size_t>(scan.end - scan.at);
    const auto fail = [&](size_t needed) {
      scan.failed = true;
      scan.needed = static_cast<size_t>(scan.at - scan.start) + needed;
      return dst;
    };
    if (available == 0) return fail(1);
    const uint8_t value = scan.at[0];
    if (available < 2 || scan.at[1] != value || (available < 3 && scan.left == 1)) {
      *dst++ = value;
      ++scan.at;
      --scan.left;
      continue;
    }
    if (available < 3) return fail(3);
    const uint32_t count = scan.at[2] >= 2 ? scan.at[2] : 1;
    std::memset(dst, value, count);
    dst += count;
    scan.at += 3;
    scan.left = count >= scan.left ? 0 : scan.left - count;
  }
  return dst;
}

}  // namespace detail

// Decodes the run-length plane of `planeSize` pixels at the position of `in`,
// scanning over what remains of the data. The end test comes only before a
// token, so a run may carry up to 254 pixels past the plane into the slack.
// The store hands out spans with ExpansionBegin() and ExpansionLimit(), each
// writable kExpansionOverrun bytes past its limit, and takes each filled span
// with Commit(end). `expandFast` takes the tokens it can, as ExpandTokensFast
// does, and the rest go one at a time. False, with the failure recorded in
// `in`, when a token is cut off by the end of the data.
template <class Store, class ExpandFast>
bool DecodeRunLengthPlaneWith(ByteReader& in, uint32_t planeSize, Store& store, ExpandFast&& expandFast) {
  detail::TokenScan scan{in.Here(), in.Here(), in.Here() + in.Remaining(), planeSize};
  while (scan.left > 0) {
    uint8_t* dst = store.ExpansionBegin();
    const uint8_t* limit = store.ExpansionLimit();
    dst = expandFast(scan, dst, limit);
    dst = detail::ExpandTokensExact(scan, dst, limit);
    if (scan.failed) {
      in.Fail(uint64_t{in.Pos()} + scan.needed, PicturePart::pixelPlane);
      return false;
    }
    store.Commit(dst);
  }
  in.Advance(static_cast<size_t>(scan.at - scan.start));
  return true;
}

// The 16-byte fast path, where there is one.
struct NarrowExpansion {
  uint8_t* operator()(detail::TokenScan& scan, uint8_t* dst, const uint8_t* limit) const {
#if defined(__SSE2__)
    return detail::ExpandTokensFast(scan, dst, limit);
#else
    (void)scan;
    (void)limit;
    return dst;
#endif
  }
};

template <class Store>
bool DecodeRunLengthPlane(ByteReader& in, uint32_t planeSize, Store& store) {
  return DecodeRunLengthPlaneWith(in, planeSize, store, NarrowExpansion{});
}

}  // namespace zidiz
