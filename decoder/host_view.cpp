/*
 * Turns the decoder's output into what a host can use directly: owned heap blocks, RGB or RGBA
 * bytes and one failure line. HostPicture::Decode fills the blocks, whose rows are colour indices
 * that the expanding functions look up in a table converted beforehand from the info block.
 * ListLayers and LayerPlane::Decode form a second path, where a layout from the first tells the
 * second which layer to decode. FailureText words the decoder's failures on both paths.
 */
#include "decoder/host_view.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "decoder/layer_planes.h"

namespace zidiz {
namespace {

void* AllocateBlock(uint32_t size, void*) { return std::malloc(size); }
void ReleaseBlock(void* block, void*) { std::free(block); }

// The info block's colour table: 256 RGBQUADs (blue, green, red, reserved).
const uint8_t* Quads(const DecodedPicture& picture) { return picture.info + kBitmapHeaderSize; }

// The colours as four bytes each, the fourth 0, so that a pixel takes one store.
using PaddedRgb = std::array<std::array<uint8_t, 4>, 256>;

PaddedRgb Padded(const RgbColours& colours) {
  PaddedRgb padded{};
  for (size_t k = 0; k < 256; ++k) std::memcpy(padded[k].data(), &colours[3 * k], 3);
  return padded;
}

// Each pixel's fourth byte is overwritten by the next pixel; the last pixel
// takes three so nothing lands past the row.
void ExpandPadded(const uint8_t* indices, uint32_t count, const PaddedRgb& padded, uint8_t* rgb) {
  // With no pixels, `count - 1` below would wrap to 4294967295 and index far outside the row.
  if (count == 0) return;
  for (uint32_t x = 0; x + 1 < count; ++x) std::memcpy(rgb + size_t{x} * 3, padded[indices[x]].data(), 4);
  std::memcpy(rgb + size_t{count - 1} * 3, padded[indices[count - 1]].data(), 3);
}

// `context` is the vector ListLayers passes in. The layout is copied because the walk reuses one
// object for the next layer.
void KeepLayer(const LayerLayout& layout, void* context) {
  static_cast<std::vector<LayerLayout>*>(context)->push_back(layout);
}

}  // namespace

std::string FailureText(DecodeStatus status, const DecodeError& error) {
  // The first call only measures; the extra byte takes the terminator, which the resize then
  // drops. A 35-character line gets a 36-byte buffer and ends as a string of 35.
  std::string detail(DescribeError(error, nullptr, 0) + 1, '\0');
  detail.resize(DescribeError(error, detail.data(), detail.size()));
  return std::string(StatusText(status)) + ": " + detail;
}

RgbColours ColoursAsRgb(const DecodedPicture& picture) {
  const uint8_t* quads = Quads(picture);
  RgbColours colours{};
  // Swaps blue and red and drops the reserved byte: a quad of 10, 20, 30, 0 becomes 30, 20, 10.
  for (size_t k = 0; k < 256; ++k) {
    colours[3 * k + 0] = quads[4 * k + 2];
    colours[3 * k + 1] = quads[4 * k + 1];
    colours[3 * k + 2] = quads[4 * k + 0];
  }
  return colours;
}

RgbaColours ColoursAsRgba(const DecodedPicture& picture) {
  const uint8_t* quads = Quads(picture);
  RgbaColours colours{};
  for (size_t k = 0; k < 256; ++k) {
    colours[4 * k + 0] = quads[4 * k + 2];
    colours[4 * k + 1] = quads[4 * k + 1];
    colours[4 * k + 2] = quads[4 * k + 0];
    colours[4 * k + 3] = 0xFF;
  }
  return colours;
}

void ExpandToRgb(const uint8_t* indices, uint32_t count, const RgbColours& colours, uint8_t* rgb) {
  ExpandPadded(indices, count, Padded(colours), rgb);
}

void ExpandToRgba(const uint8_t* indices, uint32_t count, const RgbaColours& colours, uint8_t* rgba) {
  for (uint32_t x = 0; x < count; ++x) std::memcpy(rgba + size_t{x} * 4, &colours[4 * size_t{indices[x]}], 4);
}

HostPicture::HostPicture(HostPicture&& other) noexcept : blocks_(std::exchange(other.blocks_, DecodedPicture{})) {}

HostPicture& HostPicture::operator=(HostPicture&& other) noexcept {
  // Without this test a self-move would free the picture it is meant to keep.
  if (this != &other) {
    Release();
    blocks_ = std::exchange(other.blocks_, DecodedPicture{});
  }
  return *this;
}

HostPicture::~HostPicture() { Release(); }

void HostPicture::CopyToRgb(uint8_t* rgb, size_t rowStride) const {
  // Padded once for all rows, where ExpandToRgb would rebuild the table on each call. Decode must
  // have succeeded first, since Rgb() reads the info block.
  const PaddedRgb padded = Padded(Rgb());
  for (uint32_t y = 0; y < height(); ++y) ExpandPadded(Row(y), width(), padded, rgb + size_t{y} * rowStride);
}

void HostPicture::Release() {
  std::free(blocks_.info);
  std::free(blocks_.pixels);
  blocks_ = DecodedPicture{};
}

DecodeStatus HostPicture::Decode(Bytes data, std::string* failure, DecodeError* error) {
  // DecodePicture writes `blocks_` only on success, so the old blocks must go first for a failure
  // to leave the picture empty.
  Release();
  DecodeError detail;
  const DecodeStatus status = DecodePicture(data, BlockAllocator{AllocateBlock, ReleaseBlock, nullptr}, &blocks_, &detail);
  if (status != DecodeStatus::ok && failure != nullptr) *failure = FailureText(status, detail);
  if (error != nullptr) *error = detail;
  return status;
}

DecodeStatus ListLayers(Bytes data, std::vector<LayerLayout>* layers, std::string* failure) {
  layers->clear();
  DecodeError error;
  // Layers walked before a failure stay in the list; the broken one is not added.
  const DecodeStatus status = InspectPicture(data, KeepLayer, layers, &error);
  if (status != DecodeStatus::ok && failure != nullptr) *failure = FailureText(status, error);
  return status;
}

// `failure` must not be null here, unlike in the other decoding calls.
bool LayerPlane::Decode(Bytes data, const LayerLayout& layout, const PlaneGeometry& geometry, std::string* failure) {
  geometry_ = geometry;
  try {
    // The slack is part of the buffer because a run may write past the end of the plane.
    plane_.resize(size_t{geometry.planeSize} + kPixelSlack);
  } catch (const std::bad_alloc&) {
    *failure = "out of memory";
    return false;
  }
  DecodeError error;
  const DecodeStatus status = DecodeLayerPlane(data, layout, geometry, plane_.data(), &error);
  if (status == DecodeStatus::ok) return true;
  *failure = FailureText(status, error);
  return false;
}

}  // namespace zidiz
