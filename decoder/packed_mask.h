// Packed mask planes: a nibble-wise run-length code whose content never
// reaches the output; the layer walk only needs to know where it ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/picture.h"

namespace zidiz {

// Steps over the packed mask plane of `planeSize` pixels that starts at `start`.
// True with *end = the first byte after the plane; false when the plane runs
// past the end of `picture`, with *end = the data length the next read needed.
bool SkipPackedMask(Bytes picture, size_t start, uint32_t planeSize, size_t* end);

}  // namespace zidiz
