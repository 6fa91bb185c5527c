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

#include "decoder/picture.h"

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

// Decodes the run-length plane of `planeSize` pixels that starts at `start`.
// The end test comes only before a token, so a run may carry up to 254 pixels
// past the plane into the slack. True with *end = the first byte after the
// plane; false when a token is cut off by the end of `picture`, with *end =
// the data length the token needed.
template <class Store>
bool DecodeRunLengthPlane(Bytes picture, size_t start, uint32_t planeSize, Store& store, size_t* end) {
  const uint8_t* data = picture.data();
  const size_t length = picture.size();
  size_t pos = start;
  uint32_t left = planeSize;  // pixels still owed to the plane
  while (left > 0) {
    if (pos >= length) {
      *end = pos + 1;
      return false;
    }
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
      *end = pos + 3;
      return false;
    }
    const uint32_t count = data[pos + 2] >= 2 ? data[pos + 2] : 1;
    store.StoreRun(data[pos], count);
    pos += 3;
    left = count >= left ? 0 : left - count;
  }
  *end = pos;
  return true;
}

}  // namespace zidiz
