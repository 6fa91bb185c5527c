// Run-length pixel planes: a token is a single byte v, or v, v, c for a run of
// c pixels (one pixel when c is 0 or 1). Tokens are decoded straight into a
// store; no row or plane buffer is used.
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

// How many of the first `limit` bytes at `bytes` are single tokens: the count
// stops at the first byte equal to the one after it, which opens a run. A byte
// with nothing after it in the `available` bytes is a single.
inline size_t CountSingles(const uint8_t* bytes, size_t limit, size_t available) {
  size_t k = 0;
#if defined(__SSE2__)
  // 16 neighbour comparisons at a time; noisy planes are long stretches of singles.
  while (limit - k >= 16 && available - k >= 17) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k + 1));
    const int pairs = _mm_movemask_epi8(_mm_cmpeq_epi8(here, next));
    if (pairs != 0) return k + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(pairs)));
    k += 16;
  }
#endif
  while (k < limit && (available - k < 2 || bytes[k] != bytes[k + 1])) ++k;
  return k;
}

}  // namespace detail

// Decodes the run-length plane of `planeSize` pixels at the position of `in`,
// scanning over what remains of the data. The end test comes only before a
// token, so a run may carry up to 254 pixels past the plane into the slack.
// False, with the failure recorded in `in`, when a token is cut off by the
// end of the data.
template <class Store>
bool DecodeRunLengthPlane(ByteReader& in, uint32_t planeSize, Store& store) {
  const uint8_t* data = in.Here();
  const size_t length = in.Remaining();
  size_t pos = 0;
  uint32_t left = planeSize;  // pixels still owed to the plane
  const auto fail = [&](size_t needed) {
    in.Fail(uint64_t{in.Pos()} + needed, PicturePart::pixelPlane);
    return false;
  };
  while (left > 0) {
    if (pos >= length) return fail(pos + 1);
    const size_t available = length - pos;
    const size_t singles = detail::CountSingles(data + pos, available < left ? available : left, available);
    if (singles > 0) {
      store.StoreBytes(data + pos, static_cast<uint32_t>(singles));
      pos += singles;
      left -= static_cast<uint32_t>(singles);
      continue;
    }
    // data[pos] == data[pos + 1]: a run token.
    if (available < 3) {
      // The pair test never reaches past the data: a plane's final pixel with
      // no count byte after it is a single and ends the plane.
      if (left == 1) {
        store.StoreBytes(data + pos, 1);
        pos += 1;
        break;
      }
      return fail(pos + 3);
    }
    const uint32_t count = data[pos + 2] >= 2 ? data[pos + 2] : 1;
    store.StoreRun(data[pos], count);
    pos += 3;
    left = count >= left ? 0 : left - count;
  }
  in.Advance(pos);
  return true;
}

}  // namespace zidiz
