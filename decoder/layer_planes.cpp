#include "decoder/layer_planes.h"

#include "decoder/byte_reader.h"
#include "decoder/plane_kernels.h"
#include "decoder/store_pixels.h"

namespace zidiz {

DecodeStatus DecodeLayerPlane(Bytes picture, const LayerLayout& layout, const PlaneGeometry& geometry, uint8_t* plane,
                              DecodeError* error) {
  const uint32_t planeSize = geometry.planeSize;
  // The base layer's store writes every pixel as it comes, which is what one
  // layer on its own is.
  const PlaneKernels& kernels = PlaneKernelsInUse();
  BaseLayerStore store(plane, planeSize, kernels);
  ByteReader in(picture);
  if (in.Skip(layout.pixelStart, PicturePart::pixelPlane)) DecodePixelPlane(in, layout.header, planeSize, store, kernels);
  if (!in.Failed()) return DecodeStatus::ok;
  if (error != nullptr) {
    *error = DecodeError{DecodeStatus::brokenData, PicturePart::pixelPlane, layout.index, in.Needed(), picture.size()};
  }
  return DecodeStatus::brokenData;
}

}  // namespace zidiz
