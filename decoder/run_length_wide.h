// Pixel planes 64 pixels at a time, on processors with AVX-512BW and BMI2
// (x86 builds of 32 and 64 bits, both Windows modules' too; elsewhere
// HasWidePlanes() is false and the 16-byte path does the work). The pixels,
// the bytes consumed and the failures are those of DecodePixelPlane.
#pragma once

#include "decoder/byte_reader.h"
#include "decoder/picture.h"

// Where the wide path is built at all; only its own functions are built for
// the wide instructions (see run_length_wide.cpp).
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(ZIDIZ_NARROW_PLANES_ONLY)
#define ZIDIZ_WIDE_PLANES 1
#endif

namespace zidiz {

// Whether this processor can take the wide path. Asked once.
bool HasWidePlanes();

// Draws the pixel plane of `layer` at the position of `in` into the pixel
// block, as DecodePixelPlane does with the base layer's or an upper layer's
// store; `soleLayer` when the picture has no other layer.
void DecodePixelPlaneWide(ByteReader& in, const LayerLayout& layer, uint8_t* pixels, const PlaneGeometry& geometry,
                          bool soleLayer);

}  // namespace zidiz
