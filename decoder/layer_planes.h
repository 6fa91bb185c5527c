// One layer's own pixel plane, as the painter left it: no key colour, no tone
// screen and no layers below applied. For tools that keep a picture's layers
// apart instead of flattening them.
#pragma once

#include <cstdint>

#include "decoder/picture.h"

namespace zidiz {

// Decodes the pixel plane of the layer at `layout` (as InspectPicture reports
// it for the same `picture`) into `plane`, which must hold
// geometry.planeSize + kPixelSlack bytes: bottom row first, filler columns
// included, and a run may spill into the slack as in DecodePicture. Every read
// stays inside `picture`; on failure `error` (when given) says why.
DecodeStatus DecodeLayerPlane(Bytes picture, const LayerLayout& layout, const PlaneGeometry& geometry, uint8_t* plane,
                              DecodeError* error = nullptr);

}  // namespace zidiz
