// DecodePicture: the layer walk and the output bitmap.
#include <cstring>

#include "decoder/byte_reader.h"
#include "decoder/packed_mask.h"
#include "decoder/picture.h"
#include "decoder/plane_kernels.h"
#include "decoder/store_pixels.h"

namespace zidiz {
namespace {

// A run token holds at most 255 pixels in 3 bytes, so no coded plane is
// shorter than this; it bounds what a short picture can make us allocate.
constexpr uint32_t kMostPixelsPerCodedByte = 85;

DecodeStatus Fail(DecodeError* error, DecodeStatus status, PicturePart part, uint32_t layer, uint64_t needed,
                  uint64_t length) {
  if (error != nullptr) *error = DecodeError{status, part, layer, needed, length};
  return status;
}

DecodeStatus FailBroken(DecodeError* error, PicturePart part, uint32_t layer, uint64_t needed, Bytes picture) {
  return Fail(error, DecodeStatus::brokenData, part, layer, needed, picture.size());
}

DecodeStatus FailBroken(DecodeError* error, const ByteReader& in, uint32_t layer, Bytes picture) {
  return FailBroken(error, in.FailedPart(), layer, in.Needed(), picture);
}

// The checks that come before any layer: header, plane size, global colour
// table. Leaves `in` at the first layer.
DecodeStatus ReadPictureFrame(ByteReader& in, Bytes picture, PictureHeader* header, PlaneGeometry* geometry,
                              DecodeError* error) {
  if (!in.Skip(kPictureHeaderSize, PicturePart::header)) {
    return Fail(error, DecodeStatus::notAPicture, PicturePart::header, 0, kPictureHeaderSize, picture.size());
  }
  *header = ReadPictureHeader(picture);
  if (!ComputePlaneGeometry(header->width, header->height, geometry)) {
    const uint64_t stride = (uint64_t{header->width} + 3) & ~uint64_t{3};
    return FailBroken(error, PicturePart::geometry, 0, stride * header->height, picture);
  }
  if ((header->pictureFlags & PICTURE_HAS_PALETTE) != 0 && !in.Skip(kPaletteSize, PicturePart::palette)) {
    return FailBroken(error, in, 0, picture);
  }
  return DecodeStatus::ok;
}

// Reads the layer header at the position of `in` and steps over it and its
// colour table. The fields are read whatever headerSize says, so they must
// lie in the data.
inline bool LocateLayer(ByteReader& in, uint32_t index, LayerLayout* layout) {
  layout->index = index;
  layout->headerStart = in.Pos();
  const uint8_t* fields = in.Peek(kLayerFieldsSize, PicturePart::layerHeader);
  if (fields == nullptr) return false;
  layout->header = ReadLayerHeader(fields);
  in.Skip(layout->header.headerSize, PicturePart::layerHeader);
  layout->paletteStart = in.Pos();
  if ((layout->header.flags & LAYER_HAS_PALETTE) != 0) in.Skip(kPaletteSize, PicturePart::layerPalette);
  layout->pixelStart = in.Pos();
  return !in.Failed();
}

void SkipMaskPlane(ByteReader& in, const LayerHeader& layer, uint32_t planeSize, const PlaneKernels& kernels) {
  if ((layer.flags & LAYER_HAS_MASK) == 0) return;
  if ((layer.flags & LAYER_MASK_PACKED) != 0) {
    SkipPackedMask(in, planeSize, kernels);
    return;
  }
  in.Skip(planeSize / 8 + (planeSize % 8 != 0 ? 1 : 0), PicturePart::maskPlane);
}

// With empty planes a layer is its header and colour table alone, and nothing
// is drawn: the walk is a header read and a bounded step or two per layer. It
// runs on copies of the reader and the layout that no call sees, so that they
// stay in registers.
template <class Visit>
bool WalkEmptyLayers(ByteReader& in, LayerLayout& layout, uint32_t layerCount, Visit&& visit) {
  ByteReader walk = in;
  LayerLayout at = layout;
  bool located = true;
  while (true) {
    at.maskStart = walk.Pos();
    at.end = walk.Pos();
    visit(at);
    // A layer that occupies no bytes makes every later layer read the same
    // bytes again: nothing more can be drawn.
    if (at.index + 1 == layerCount || at.end == at.headerStart) break;
    if (!LocateLayer(walk, at.index + 1, &at)) {
      located = false;
      break;
    }
  }
  in = walk;
  layout = at;
  return located;
}

// Walks the layers bottom first, from the pixel plane of `layout`, the located
// base layer, drawing each pixel plane through `drawPlane` and handing each
// layer to `visit`. False on a failure, recorded in `in`; `layout` then names
// the layer.
template <class DrawPlane, class Visit>
bool WalkLayers(ByteReader& in, LayerLayout& layout, uint32_t layerCount, uint32_t planeSize,
                const PlaneKernels& kernels, DrawPlane&& drawPlane, Visit&& visit) {
  if (planeSize == 0) return WalkEmptyLayers(in, layout, layerCount, visit);
  // A plane that is not empty takes a byte at least, so every layer here
  // occupies some bytes.
  while (true) {
    drawPlane(layout);
    layout.maskStart = in.Pos();
    SkipMaskPlane(in, layout.header, planeSize, kernels);
    layout.end = in.Pos();
    if (in.Failed()) return false;
    visit(layout);
    if (layout.index + 1 == layerCount) return true;
    if (!LocateLayer(in, layout.index + 1, &layout)) return false;
  }
}

// Refuses, before anything is allocated, a picture whose base layer cannot
// fit in the data: its plane alone would be a lower bound of what is missing.
bool BaseLayerFits(ByteReader& in, const LayerHeader& base, uint32_t planeSize) {
  const bool packed = (base.flags & LAYER_PIXELS_PACKED) != 0;
  const uint32_t shortest =
      packed ? planeSize / kMostPixelsPerCodedByte + (planeSize % kMostPixelsPerCodedByte != 0 ? 1 : 0) : planeSize;
  return in.Peek(shortest, PicturePart::pixelPlane) != nullptr;
}

void Put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
  Put16(at, value);
  Put16(at + 2, value >> 16);
}

// BITMAPINFOHEADER, the colour table, and zeroed spare bytes. Without a global
// colour table the picture gets a grey ramp, so it still shows.
void FillInfoBlock(uint8_t* info, const PlaneGeometry& geometry, const uint8_t* palette) {
  Put32(info + 0, kBitmapHeaderSize);
  Put32(info + 4, geometry.width);
  Put32(info + 8, geometry.height);
  Put16(info + 12, 1);    // biPlanes
  Put16(info + 14, 8);    // biBitCount
  Put32(info + 16, 0);    // biCompression: BI_RGB
  Put32(info + 20, 0);    // biSizeImage
  Put32(info + 24, 1);    // biXPelsPerMeter
  Put32(info + 28, 1);    // biYPelsPerMeter
  Put32(info + 32, 256);  // biClrUsed
  Put32(info + 36, 0);    // biClrImportant
  uint8_t* colours = info + kBitmapHeaderSize;
  if (palette != nullptr) {
    std::memcpy(colours, palette, kPaletteSize);
  } else {
    for (uint32_t k = 0; k < 256; ++k) {
      const uint8_t grey = static_cast<uint8_t>(k);
      colours[4 * k + 0] = grey;
      colours[4 * k + 1] = grey;
      colours[4 * k + 2] = grey;
      colours[4 * k + 3] = 0;
    }
  }
  std::memset(info + kBitmapHeaderSize + kPaletteSize, 0, kInfoBlockSize - kBitmapHeaderSize - kPaletteSize);
}

}  // namespace

DecodeStatus DecodePicture(Bytes picture, const BlockAllocator& allocator, DecodedPicture* decoded,
                           DecodeError* error) {
  ByteReader in(picture);
  PictureHeader header{};
  PlaneGeometry geometry{};
  DecodeStatus status = ReadPictureFrame(in, picture, &header, &geometry, error);
  if (status != DecodeStatus::ok) return status;
  LayerLayout layout{};
  if (header.layerCount > 0 && !(LocateLayer(in, 0, &layout) && BaseLayerFits(in, layout.header, geometry.planeSize))) {
    return FailBroken(error, in, 0, picture);
  }

  auto* info = static_cast<uint8_t*>(allocator.allocate(kInfoBlockSize, allocator.context));
  if (info == nullptr) {
    return Fail(error, DecodeStatus::outOfMemory, PicturePart::outputBlock, 0, kInfoBlockSize, picture.size());
  }
  const uint32_t pixelBlockSize = geometry.planeSize + kPixelSlack;
  auto* pixels = static_cast<uint8_t*>(allocator.allocate(pixelBlockSize, allocator.context));
  if (pixels == nullptr) {
    allocator.release(info, allocator.context);
    return Fail(error, DecodeStatus::outOfMemory, PicturePart::outputBlock, 0, pixelBlockSize, picture.size());
  }

  const bool hasPalette = (header.pictureFlags & PICTURE_HAS_PALETTE) != 0;
  FillInfoBlock(info, geometry, hasPalette ? picture.data() + kPictureHeaderSize : nullptr);
  // The base layer writes every byte of the plane; runs may write some of the slack.
  if (header.layerCount == 0) std::memset(pixels, 0, geometry.planeSize);
  std::memset(pixels + geometry.planeSize, 0, kPixelSlack);

  const PlaneKernels& kernels = PlaneKernelsInUse();
  const bool soleLayer = header.layerCount == 1;
  const auto drawPlane = [&](const LayerLayout& layer) {
    if (layer.index == 0) {
      BaseLayerStore store(pixels, geometry.planeSize, kernels, soleLayer);
      DecodePixelPlane(in, layer.header, geometry.planeSize, store, kernels);
      return;
    }
    UpperLayerStore store(pixels, geometry, layer.header, kernels);
    DecodePixelPlane(in, layer.header, geometry.planeSize, store, kernels);
  };
  if (header.layerCount > 0 && !WalkLayers(in, layout, header.layerCount, geometry.planeSize, kernels, drawPlane,
                                           [](const LayerLayout&) {})) {
    allocator.release(pixels, allocator.context);
    allocator.release(info, allocator.context);
    return FailBroken(error, in, layout.index, picture);
  }
  *decoded = DecodedPicture{info, pixels, geometry};
  return DecodeStatus::ok;
}

DecodeStatus InspectPicture(Bytes picture, LayerVisitor visit, void* context, DecodeError* error) {
  ByteReader in(picture);
  PictureHeader header{};
  PlaneGeometry geometry{};
  const DecodeStatus status = ReadPictureFrame(in, picture, &header, &geometry, error);
  if (status != DecodeStatus::ok) return status;
  if (header.layerCount == 0) return DecodeStatus::ok;
  const PlaneKernels& kernels = PlaneKernelsInUse();
  const auto walkPlane = [&](const LayerLayout& layer) {
    NullStore store;
    DecodePixelPlane(in, layer.header, geometry.planeSize, store, kernels);
  };
  const auto visitLayer = [&](const LayerLayout& layer) {
    if (visit != nullptr) visit(layer, context);
  };
  LayerLayout layout{};
  if (!LocateLayer(in, 0, &layout) ||
      !WalkLayers(in, layout, header.layerCount, geometry.planeSize, kernels, walkPlane, visitLayer)) {
    return FailBroken(error, in, layout.index, picture);
  }
  return DecodeStatus::ok;
}

}  // namespace zidiz
