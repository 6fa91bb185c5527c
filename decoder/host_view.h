// A decoded picture as every host outside the Windows modules takes it: the
// blocks owned, the colour table as RGB or RGBA, rows top row first without
// the filler columns, each layer's own plane, and one failure line. The
// Windows modules hand the decoder's blocks over as they are and do not use it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "decoder/picture.h"

namespace zidiz {

// "broken data: layer 3 pixel plane runs past the end of the data (offset 5120 of 5000)".
std::string FailureText(DecodeStatus status, const DecodeError& error);

// The 256 colours of a decoded picture (its colour table, or the grey ramp
// without one), in the orders hosts take them; alpha is always 255.
using RgbColours = std::array<uint8_t, 256 * 3>;
using RgbaColours = std::array<uint8_t, 256 * 4>;
RgbColours ColoursAsRgb(const DecodedPicture& picture);
RgbaColours ColoursAsRgba(const DecodedPicture& picture);

// Row `y` (0 is the top one) of a plane stored bottom row first with
// `geometry`'s stride: `geometry.width` indices, then the filler.
inline const uint8_t* TopDownRow(const uint8_t* plane, const PlaneGeometry& geometry, uint32_t y) {
  // Below planeSize, which fits 32 bits, so size_t holds it on any target.
  return plane + size_t{geometry.height - 1 - y} * geometry.stride;
}

// `count` indices as 3 or 4 bytes each through `colours`.
void ExpandToRgb(const uint8_t* indices, uint32_t count, const RgbColours& colours, uint8_t* rgb);
void ExpandToRgba(const uint8_t* indices, uint32_t count, const RgbaColours& colours, uint8_t* rgba);

// The flattened picture. Empty until Decode succeeds; frees its blocks when
// it goes, and moves but does not copy.
class HostPicture {
 public:
  HostPicture() = default;
  HostPicture(HostPicture&& other) noexcept;
  HostPicture& operator=(HostPicture&& other) noexcept;
  ~HostPicture();

  // Decodes `data` into blocks of the C heap. On failure the picture stays
  // empty and `failure` (when given) holds the line FailureText makes.
  DecodeStatus Decode(Bytes data, std::string* failure = nullptr, DecodeError* error = nullptr);

  bool empty() const { return blocks_.pixels == nullptr; }
  uint32_t width() const { return blocks_.geometry.width; }
  uint32_t height() const { return blocks_.geometry.height; }
  const PlaneGeometry& geometry() const { return blocks_.geometry; }
  // The decoder's own blocks, for writers of the bitmap layout.
  const DecodedPicture& blocks() const { return blocks_; }
  const uint8_t* Row(uint32_t y) const { return TopDownRow(blocks_.pixels, blocks_.geometry, y); }
  RgbColours Rgb() const { return ColoursAsRgb(blocks_); }
  RgbaColours Rgba() const { return ColoursAsRgba(blocks_); }
  // The whole picture as RGB, top row first, rows `rowStride` bytes apart
  // (at least width * 3); bytes past each row's pixels are left as they are.
  void CopyToRgb(uint8_t* rgb, size_t rowStride) const;

 private:
  void Release();
  DecodedPicture blocks_{};
};

// The layers as InspectPicture walks them, base first. The walk stops at the
// first layer of no bytes, so a picture claiming billions of empty layers
// lists few; the caller bounds the count it accepts first.
DecodeStatus ListLayers(Bytes data, std::vector<LayerLayout>* layers, std::string* failure = nullptr);

// One layer's own pixels: no key, no tone, nothing below applied.
class LayerPlane {
 public:
  // `geometry` is the picture's; false, with `failure`, when the plane is broken
  // or no memory is left for it.
  bool Decode(Bytes data, const LayerLayout& layout, const PlaneGeometry& geometry, std::string* failure);
  const uint8_t* Row(uint32_t y) const { return TopDownRow(plane_.data(), geometry_, y); }

 private:
  std::vector<uint8_t> plane_;
  PlaneGeometry geometry_{};
};

}  // namespace zidiz
