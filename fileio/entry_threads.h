// How many threads an OpenRaster file's entries may be made on in the memory
// this process may still take.
#pragma once

#include "decoder/picture.h"

namespace zidiz {

// How many threads may make entries at once: `wanted`, or fewer when the
// address space this process may still take (RLIMIT_AS) holds fewer, each
// with its stack, its heap's reservation and a layer's plane and PNG (as
// large as its RGBA pixels at worst); none, when fewer than two are wanted
// or fit: the entries are then made one at a time as libzip asks for them.
unsigned ThreadsThatFit(unsigned wanted, const PlaneGeometry& geometry);

}  // namespace zidiz
