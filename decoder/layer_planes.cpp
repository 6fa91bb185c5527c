#include "decoder/layer_planes.h"

#include <cstring>

#include "decoder/run_length_plane.h"
#include "decoder/store_pixels.h"

namespace zidiz {

DecodeStatus DecodeLayerPlane(Bytes picture, const LayerLayout& layout, const PlaneGeometry& geometry, uint8_t* plane,
                              DecodeError* error) {
  const uint32_t planeSize = geometry.planeSize;
  // The base layer's store writes every pixel as it comes, which is what one
  // layer on its own is.
  BaseLayerStore store{plane};
  bool decoded = false;
  uint64_t end = 0;
  if (layout.pixelStart > picture.size()) {
    end = uint64_t{layout.pixelStart} + 1;
  } else if ((layout.header.flags & LAYER_PIXELS_PACKED) != 0) {
    size_t codedEnd = 0;
    decoded = DecodeRunLengthPlane(picture, layout.pixelStart, planeSize, store, &codedEnd);
    end = codedEnd;
  } else {
    end = uint64_t{layout.pixelStart} + planeSize;
    decoded = picture.size() - layout.pixelStart >= planeSize;
    if (decoded && planeSize > 0) store.StoreBytes(picture.data() + layout.pixelStart, planeSize);
  }
  if (decoded) return DecodeStatus::ok;
  if (error != nullptr) {
    *error = DecodeError{DecodeStatus::brokenData, PicturePart::pixelPlane, layout.index, end, picture.size()};
  }
  return DecodeStatus::brokenData;
}

}  // namespace zidiz
