// The plane kernels of any processor: the exact walks take every token and
// nibble, and a layer is blended a pixel at a time.
#include <cstring>

#include "decoder/kernel_parts.h"
#include "decoder/plane_kernels.h"
#include "decoder/tone.h"

namespace zidiz {
namespace {

uint8_t* ExpandNone(TokenScan&, uint8_t* dst, const uint8_t*) { return dst; }

void BlendSpan(const LayerBrush& brush, uint32_t at, const uint8_t* values, uint32_t count) {
  kernel_parts::BlendRows(brush, at, values, count,
                          [&](uint8_t* dst, const uint8_t* src, uint32_t length, uint32_t screenRow, uint32_t column) {
                            kernel_parts::BlendBytes(dst, src, length,
                                                     kToneMasks.rows[brush.level][screenRow] + (column & 3),
                                                     brush.rule);
                          });
}

NibbleAt SkipNoWindows(const uint8_t*, size_t, uint32_t*) { return NibbleAt{0, true}; }

void CopyPlainly(uint8_t* dst, const uint8_t* src, uint32_t count) { std::memcpy(dst, src, count); }

}  // namespace

constinit const PlaneKernels kScalarKernels{"scalar", ExpandNone, BlendSpan, SkipNoWindows, CopyPlainly};

}  // namespace zidiz
