// Packed mask planes: a nibble-wise run-length code whose content never
// reaches the output; the layer walk only needs to know where it ends.
#pragma once

#include <cstdint>

#include "decoder/byte_reader.h"
#include "decoder/plane_kernels.h"

namespace zidiz {

// Steps `in` over the packed mask plane of `planeSize` pixels that starts at
// its position, with the windows of `kernels`. False, with the failure
// recorded in `in`, when the plane runs past the end of the data.
bool SkipPackedMask(ByteReader& in, uint32_t planeSize, const PlaneKernels& kernels = PlaneKernelsInUse());

}  // namespace zidiz
