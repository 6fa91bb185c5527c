// Run-length planes 64 pixels at a time, on processors with AVX-512BW and
// BMI2 (64-bit builds for ELF systems; elsewhere HasWidePlanes() is false and
// the 16-byte path of run_length_plane.h does the work). The results, the
// bytes consumed and the failures are those of DecodeRunLengthPlane.
#pragma once

#include <cstdint>

#include "decoder/byte_reader.h"
#include "decoder/picture.h"

namespace zidiz {

// Whether this processor can take the wide path. Asked once.
bool HasWidePlanes();

// The base layer's plane, into `pixels` (planeSize pixels and the slack).
bool DecodeRunLengthBaseWide(ByteReader& in, uint8_t* pixels, uint32_t planeSize);

// A layer above the base, drawn straight onto `pixels` through its key and
// tone: each pixel is written only where the layer shows, so no pixel below
// is read and nothing is expanded first.
bool DecodeRunLengthUpperWide(ByteReader& in, uint8_t* pixels, const PlaneGeometry& geometry,
                              const LayerHeader& layer);

}  // namespace zidiz
