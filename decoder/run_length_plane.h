// Run-length pixel planes: a token is a single byte v, or v, v, c for a run of
// c pixels (one pixel when c is 0 or 1). Tokens are expanded into the span a
// store hands out: the pixel block itself for the base layer, a small scratch
// span for a layer above it, which the store then draws in one pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decoder/byte_reader.h"
#include "decoder/plane_kernels.h"

namespace zidiz {
namespace detail {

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
// with Commit(end). The kernels' expansion takes the tokens it can, and the
// rest go one at a time. False, with the failure recorded in `in`, when a
// token is cut off by the end of the data.
template <class Store>
bool DecodeRunLengthPlane(ByteReader& in, uint32_t planeSize, Store& store, const PlaneKernels& kernels) {
  TokenScan scan{in.Here(), in.Here(), in.Here() + in.Remaining(), planeSize};
  while (scan.left > 0) {
    uint8_t* dst = store.ExpansionBegin();
    const uint8_t* limit = store.ExpansionLimit();
    dst = kernels.expandRuns(scan, dst, limit);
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

}  // namespace zidiz
