/*
 * Reads the picture header's fixed fields and turns width and height into the plane geometry, with
 * a status rather than a partial result when the data is too short.
 */
#include "decoder/picture.h"

#include <cstring>

namespace zidiz {

PictureHeader ReadPictureHeader(Bytes picture) {
  const uint8_t* header = picture.data();
  return PictureHeader{header[kPictureFlagsOffset], ReadLe32(header + kWidthOffset), ReadLe32(header + kHeightOffset),
                       ReadLe32(header + kLayerCountOffset)};
}

bool HasPictureMagic(Bytes head) {
  // The size test comes first, so a shorter head is never compared.
  return head.size() >= sizeof kPictureMagic && std::memcmp(head.data(), kPictureMagic, sizeof kPictureMagic) == 0;
}

DecodeStatus QueryPictureSize(Bytes picture, uint32_t* width, uint32_t* height) {
  if (picture.size() < kPictureHeaderSize) return DecodeStatus::notAPicture;
  const PictureHeader header = ReadPictureHeader(picture);
  *width = header.width;
  *height = header.height;
  return DecodeStatus::ok;
}

bool ComputePlaneGeometry(uint32_t width, uint32_t height, PlaneGeometry* geometry) {
  // Rounding up adds 3: a width of 4294967293 would wrap to a stride of 0.
  if (width > UINT32_MAX - 3) return false;
  const uint32_t stride = (width + 3) & ~uint32_t{3};
  const uint64_t planeSize = uint64_t{stride} * height;
  // Multiplied in 64 bits, so nothing wraps before this test; 5 by 3 gives stride 8 and planeSize
  // 24.
  if (planeSize > UINT32_MAX - kPixelSlack) return false;
  *geometry = PlaneGeometry{width, height, stride, static_cast<uint32_t>(planeSize)};
  return true;
}

const char* StatusText(DecodeStatus status) {
  switch (status) {
    case DecodeStatus::ok: return "ok";
    case DecodeStatus::notAPicture: return "not a picture";
    case DecodeStatus::brokenData: return "broken data";
    case DecodeStatus::outOfMemory: return "out of memory";
  }
  return "unknown status";
}

}  // namespace zidiz
