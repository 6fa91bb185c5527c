// DecodePicture: the layer walk and the output bitmap.
#include <cstring>

#include "decoder/packed_mask.h"
#include "decoder/picture.h"
#include "decoder/run_length_plane.h"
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

// The checks that come before any layer: header, plane size, global colour table.
DecodeStatus ReadPictureFrame(Bytes picture, PictureHeader* header, PlaneGeometry* geometry, size_t* firstLayer,
                              DecodeError* error) {
  if (picture.size() < kPictureHeaderSize) {
    return Fail(error, DecodeStatus::notAPicture, PicturePart::header, 0, kPictureHeaderSize, picture.size());
  }
  *header = ReadPictureHeader(picture);
  if (!ComputePlaneGeometry(header->width, header->height, geometry)) {
    const uint64_t stride = (uint64_t{header->width} + 3) & ~uint64_t{3};
    return FailBroken(error, PicturePart::geometry, 0, stride * header->height, picture);
  }
  *firstLayer = kPictureHeaderSize;
  if ((header->pictureFlags & PICTURE_HAS_PALETTE) != 0) {
    if (picture.size() < kPictureHeaderSize + kPaletteSize) {
      return FailBroken(error, PicturePart::palette, 0, kPictureHeaderSize + kPaletteSize, picture);
    }
    *firstLayer += kPaletteSize;
  }
  return DecodeStatus::ok;
}

// Reads the layer header at `start` and steps over it and its colour table.
// The fields are read whatever headerSize says, so they must lie in the data.
DecodeStatus LocateLayer(Bytes picture, size_t start, uint32_t index, LayerLayout* layout, DecodeError* error) {
  const size_t length = picture.size();
  if (length - start < kLayerFieldsSize) {
    return FailBroken(error, PicturePart::layerHeader, index, uint64_t{start} + kLayerFieldsSize, picture);
  }
  layout->index = index;
  layout->header = ReadLayerHeader(picture.data() + start);
  layout->headerStart = start;
  if (layout->header.headerSize > length - start) {
    return FailBroken(error, PicturePart::layerHeader, index, uint64_t{start} + layout->header.headerSize, picture);
  }
  size_t pos = start + layout->header.headerSize;
  layout->paletteStart = pos;
  if ((layout->header.flags & LAYER_HAS_PALETTE) != 0) {
    if (length - pos < kPaletteSize) {
      return FailBroken(error, PicturePart::layerPalette, index, uint64_t{pos} + kPaletteSize, picture);
    }
    pos += kPaletteSize;
  }
  layout->pixelStart = pos;
  return DecodeStatus::ok;
}

// The plane and mask ends come back in 64 bits: a failed raw part's end is its
// start plus its size, which a 32-bit size_t could wrap. On success they lie
// within the data.
template <class Store>
bool DecodePixelPlane(Bytes picture, const LayerLayout& layout, uint32_t planeSize, Store& store, uint64_t* end) {
  if ((layout.header.flags & LAYER_PIXELS_PACKED) != 0) {
    size_t codedEnd = 0;
    const bool decoded = DecodeRunLengthPlane(picture, layout.pixelStart, planeSize, store, &codedEnd);
    *end = codedEnd;
    return decoded;
  }
  *end = uint64_t{layout.pixelStart} + planeSize;
  if (picture.size() - layout.pixelStart < planeSize) return false;
  if (planeSize > 0) store.StoreBytes(picture.data() + layout.pixelStart, planeSize);
  return true;
}

bool SkipMaskPlane(Bytes picture, const LayerHeader& layer, size_t start, uint32_t planeSize, uint64_t* end) {
  if ((layer.flags & LAYER_HAS_MASK) == 0) {
    *end = start;
    return true;
  }
  if ((layer.flags & LAYER_MASK_PACKED) != 0) {
    size_t packedEnd = 0;
    const bool skipped = SkipPackedMask(picture, start, planeSize, &packedEnd);
    *end = packedEnd;
    return skipped;
  }
  const uint32_t maskSize = planeSize / 8 + (planeSize % 8 != 0 ? 1 : 0);
  *end = uint64_t{start} + maskSize;
  return picture.size() - start >= maskSize;
}

// Walks the layers from `start`, bottom first, drawing each pixel plane through
// the store that `drawPlane` picks for the layer.
template <class DrawPlane>
DecodeStatus WalkLayers(Bytes picture, size_t start, uint32_t layerCount, uint32_t planeSize, DrawPlane&& drawPlane,
                        LayerVisitor visit, void* context, DecodeError* error) {
  size_t pos = start;
  for (uint32_t index = 0; index < layerCount; ++index) {
    LayerLayout layout{};
    const DecodeStatus located = LocateLayer(picture, pos, index, &layout, error);
    if (located != DecodeStatus::ok) return located;
    uint64_t end = 0;
    if (!drawPlane(layout, &end)) return FailBroken(error, PicturePart::pixelPlane, index, end, picture);
    layout.maskStart = static_cast<size_t>(end);
    if (!SkipMaskPlane(picture, layout.header, layout.maskStart, planeSize, &end)) {
      return FailBroken(error, PicturePart::maskPlane, index, end, picture);
    }
    layout.end = static_cast<size_t>(end);
    if (visit != nullptr) visit(layout, context);
    // A layer that occupies no bytes has an empty plane, and every later layer
    // would read the same bytes again: nothing more can be drawn.
    if (layout.end == pos) break;
    pos = layout.end;
  }
  return DecodeStatus::ok;
}

// Refuses, before anything is allocated, a picture whose base layer cannot
// fit in the data: its plane alone would be a lower bound of what is missing.
DecodeStatus CheckBaseLayerFits(Bytes picture, size_t start, uint32_t planeSize, DecodeError* error) {
  LayerLayout layout{};
  const DecodeStatus located = LocateLayer(picture, start, 0, &layout, error);
  if (located != DecodeStatus::ok) return located;
  const bool packed = (layout.header.flags & LAYER_PIXELS_PACKED) != 0;
  const uint32_t shortest =
      packed ? planeSize / kMostPixelsPerCodedByte + (planeSize % kMostPixelsPerCodedByte != 0 ? 1 : 0) : planeSize;
  if (picture.size() - layout.pixelStart < shortest) {
    return FailBroken(error, PicturePart::pixelPlane, 0, uint64_t{layout.pixelStart} + shortest, picture);
  }
  return DecodeStatus::ok;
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
  PictureHeader header{};
  PlaneGeometry geometry{};
  size_t firstLayer = 0;
  DecodeStatus status = ReadPictureFrame(picture, &header, &geometry, &firstLayer, error);
  if (status != DecodeStatus::ok) return status;
  if (header.layerCount > 0) {
    status = CheckBaseLayerFits(picture, firstLayer, geometry.planeSize, error);
    if (status != DecodeStatus::ok) return status;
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

  const auto drawPlane = [&](const LayerLayout& layout, uint64_t* end) {
    if (layout.index == 0) {
      BaseLayerStore store{pixels};
      return DecodePixelPlane(picture, layout, geometry.planeSize, store, end);
    }
    UpperLayerStore store(pixels, geometry, layout.header);
    return DecodePixelPlane(picture, layout, geometry.planeSize, store, end);
  };
  status = WalkLayers(picture, firstLayer, header.layerCount, geometry.planeSize, drawPlane, nullptr, nullptr, error);
  if (status != DecodeStatus::ok) {
    allocator.release(pixels, allocator.context);
    allocator.release(info, allocator.context);
    return status;
  }
  *decoded = DecodedPicture{info, pixels, geometry};
  return DecodeStatus::ok;
}

DecodeStatus InspectPicture(Bytes picture, LayerVisitor visit, void* context, DecodeError* error) {
  PictureHeader header{};
  PlaneGeometry geometry{};
  size_t firstLayer = 0;
  const DecodeStatus status = ReadPictureFrame(picture, &header, &geometry, &firstLayer, error);
  if (status != DecodeStatus::ok) return status;
  const auto walkPlane = [&](const LayerLayout& layout, uint64_t* end) {
    NullStore store;
    return DecodePixelPlane(picture, layout, geometry.planeSize, store, end);
  };
  return WalkLayers(picture, firstLayer, header.layerCount, geometry.planeSize, walkPlane, visit, context, error);
}

}  // namespace zidiz
