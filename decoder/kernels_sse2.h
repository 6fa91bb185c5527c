// The 16-byte kernels that the wide set takes too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/plane_kernels.h"

namespace zidiz::sse2 {

// As PlaneKernels::skipMaskNibbles, from the token start `from` on: where the
// wide windows left off.
NibbleAt SkipMaskNibblesFrom(const uint8_t* data, size_t length, NibbleAt from, uint32_t* left);

// As PlaneKernels::copyStreaming.
void CopyStreaming(uint8_t* dst, const uint8_t* src, uint32_t count);

}  // namespace zidiz::sse2
