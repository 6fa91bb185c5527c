// Run-length pixel planes: a token is a single byte v, or v, v, c for a run of
// c pixels (one pixel when c is 0 or 1). Tokens are decoded straight into a
// store; no row or plane buffer is used.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decoder/picture.h"

namespace zidiz {
namespace detail {

inline uint64_t Load64(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The index of the first byte of `word` that is zero.
inline uint32_t FirstZeroByte(uint64_t word) {
  // Borrows only run upwards from a zero byte, so the lowest flag is exact.
  const uint64_t flags = (word - 0x0101010101010101u) & ~word & 0x8080808080808080u;
  if constexpr (std::endian::native == std::endian::little) {
    return flags == 0 ? 8 : static_cast<uint32_t>(std::countr_zero(flags)) / 8;
  } else {
    return flags == 0 ? 8 : static_cast<uint32_t>(std::countl_zero(flags)) / 8;
  }
}

// How many of the first `limit` bytes at `bytes` are single tokens: the count
// stops at the first byte equal to the one after it, which opens a run. A byte
// with nothing after it in the `available` bytes is a single.
inline size_t CountSingles(const uint8_t* bytes, size_t limit, size_t available) {
  size_t k = 0;
  while (limit - k >= 8 && available - k >= 9) {
    const uint32_t pair = FirstZeroByte(Load64(bytes + k) ^ Load64(bytes + k + 1));
    if (pair < 8) return k + pair;
    k += 8;
  }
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
