#include "decoder/layer_planes.h"

#include "decoder/byte_reader.h"
#include "decoder/run_length_plane.h"
#include "decoder/store_pixels.h"

namespace zidiz {

DecodeStatus DecodeLayerPlane(Bytes picture, const LayerLayout& layout, const PlaneGeometry& geometry, uint8_t* plane,
                              DecodeError* error) {
  const uint32_t planeSize = geometry.planeSize;
  // The base layer's store writes every pixel as it comes, which is what one
  // layer on its own is.
  BaseLayerStore store(plane, planeSize);
  ByteReader in(picture);
  if (in.Skip(layout.pixelStart, PicturePart::pixelPlane)) {
    if ((layout.header.flags & LAYER_PIXELS_PACKED) != 0) {
      DecodeRunLengthPlane(in, planeSize, store);
    } else if (const uint8_t* pixels = in.Take(planeSize, PicturePart::pixelPlane); pixels != nullptr && planeSize > 0) {
      store.StoreBytes(pixels, planeSize);
    }
  }
  if (!in.Failed()) return DecodeStatus::ok;
  if (error != nullptr) {
    *error = DecodeError{DecodeStatus::brokenData, PicturePart::pixelPlane, layout.index, in.Needed(), picture.size()};
  }
  return DecodeStatus::brokenData;
}

}  // namespace zidiz
