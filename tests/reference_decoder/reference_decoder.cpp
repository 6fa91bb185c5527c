/*
 * Decodes a layered picture one pixel at a time and reports how far it got. ReferenceDecode
 * settles the size rules, then sends Walk over the layers twice: first without a pixel buffer, to
 * find the boundaries and a possible break, then with the buffer, to draw. Walk takes a layer's
 * parts in file order, and the end of one part is the start of the next. Pixels go through
 * PixelSink, which applies key and tone; mask planes are measured but not drawn with.
 */
#include "tests/reference_decoder/reference_decoder.h"

#include <algorithm>

namespace zidiz::testing {
namespace {

// Has must come before At, which does not check. Le32 needs pos + 3 checked by its caller.
struct Reader {
  Bytes data;
  bool Has(uint64_t pos) const { return pos < data.size(); }
  uint8_t At(uint64_t pos) const { return data[static_cast<size_t>(pos)]; }
  uint32_t Le32(uint64_t pos) const {
    return uint32_t{At(pos)} | uint32_t{At(pos + 1)} << 8 | uint32_t{At(pos + 2)} << 16 | uint32_t{At(pos + 3)} << 24;
  }
};

struct Failure {
  PicturePart part;
};

// StorePixel with its position counters.
struct PixelSink {
  std::vector<uint8_t>* pixels;  // null while only walking
  uint32_t stride;
  uint32_t layer;
  LayerHeader header;
  uint32_t i = 0;
  uint32_t x = 0;
  uint32_t y = 0;

  void Store(uint8_t value) {
    if (pixels != nullptr) {
      // The thresholds run from 1 to 16, so a tone of 16 or more draws every pixel but the key,
      // and tone 0 draws none above layer 0.
      const uint32_t tone = std::min<uint32_t>(header.tone, 16);
      // Compared in 32 bits: a key such as 300 equals no byte, so nothing is left out for it.
      const bool draws = layer == 0 || (uint32_t{value} != header.key && kReferenceToneMatrix[y & 3][x & 3] <= tone);
      // A plane's last run may go up to 254 pixels past planeSize; at() throws if that also passes
      // the slack.
      if (draws) pixels->at(i) = value;
    }
    ++i;
    ++x;
    if (x == stride) {
      x = 0;
      // Rows are stored bottom first, so y counts down from height - 1; the matrix row depends on
      // it.
      --y;
    }
  }
};

// Returns false when a read leaves the data.
bool RunLengthPlane(const Reader& in, uint64_t start, uint32_t planeSize, PixelSink& sink, uint64_t* end) {
  uint64_t pos = start;
  while (sink.i < planeSize) {
    if (!in.Has(pos)) return false;
    const uint8_t v = in.At(pos);
    sink.Store(v);
    // Noted before the pair test, because a run starting at the last pixel still has its three
    // bytes consumed.
    const bool planeDone = sink.i == planeSize;
    if (!in.Has(pos + 1) || in.At(pos + 1) != v) {
      pos += 1;
      continue;
    }
    if (!in.Has(pos + 2)) {
      // The final pixel's pair test may not reach past the data: it stays single.
      if (planeDone) {
        pos += 1;
        break;
      }
      return false;
    }
    const uint8_t c = in.At(pos + 2);
    // The count includes the pixel already stored: 9 9 5 gives five pixels, and a count of 0 or 1
    // gives one.
    for (uint32_t k = 1; k < c; ++k) sink.Store(v);
    pos += 3;
  }
  *end = pos;
  return true;
}

// Finds where a packed mask ends by counting its bits, four to a nibble, low nibble first. Two
// equal nibbles are followed by an eight-bit count of nibbles: with 40 bits to fill, 0x33 0x0A is
// ten nibbles and ends the plane after two bytes.
bool SkipPackedMaskPlane(const Reader& in, uint64_t start, uint32_t planeSize, uint64_t* end) {
  uint64_t pos = start;
  uint64_t i = 0;
  bool aligned = true;
  auto low = [](uint8_t b) { return uint32_t{b} & 0x0Fu; };
  auto high = [](uint8_t b) { return uint32_t{b} >> 4; };
  while (i < planeSize) {
    if (aligned) {
      if (!in.Has(pos)) return false;  // this byte holds the next nibble
      const uint8_t b0 = in.At(pos);
      // With 8 bits or fewer left there is no run: 0x33 is then two plain nibbles.
      if (planeSize - i > 8 && low(b0) == high(b0)) {
        if (!in.Has(pos + 1)) return false;
        i += 4 * uint64_t{in.At(pos + 1)};
        pos += 2;
      } else {
        i += 4;
        aligned = false;
      }
    } else {
      // No check is needed: this byte was tested when its low nibble was read.
      const uint8_t b0 = in.At(pos);
      if (planeSize - i > 4) {
        if (!in.Has(pos + 1)) return false;
        const uint8_t b1 = in.At(pos + 1);
        if (high(b0) == low(b1)) {
          if (!in.Has(pos + 2)) return false;
          // The count straddles two bytes, low half first: halves 5 and 1 make 5 + 16 = 21
          // nibbles, or 84 bits.
          i += 4 * (uint64_t{high(b1)} + 16 * uint64_t{low(in.At(pos + 2))});
          pos += 2;
          continue;
        }
      }
      i += 4;
      pos += 1;
      aligned = true;
    }
  }
  // A half-used last byte still belongs to the plane.
  if (!aligned) pos += 1;
  *end = pos;
  return true;
}

// The layer walk; with `pixels` null nothing is stored.
bool Walk(const Reader& in, uint64_t first, uint32_t layerCount, const ReferenceResult& geometry,
          std::vector<uint8_t>* pixels, std::vector<ReferenceLayer>* layers, Failure* failure, uint32_t* failedLayer) {
  const uint32_t planeSize = geometry.planeSize;
  uint64_t p = first;
  for (uint32_t d = 0; d < layerCount; ++d) {
    *failedLayer = d;
    ReferenceLayer layer{};
    layer.headerStart = p;
    // One test covers the 16 bytes of the four reads below.
    if (!in.Has(p + 15)) {
      failure->part = PicturePart::layerHeader;
      return false;
    }
    layer.header = LayerHeader{in.Le32(p), in.Le32(p + 4), in.Le32(p + 8), in.Le32(p + 12)};
    uint64_t q = p + layer.header.headerSize;
    if (q > in.data.size()) {
      failure->part = PicturePart::layerHeader;
      return false;
    }
    layer.paletteStart = q;
    if (layer.header.flags & LAYER_HAS_PALETTE) {
      q += kPaletteSize;
      if (q > in.data.size()) {
        failure->part = PicturePart::layerPalette;
        return false;
      }
    }
    layer.pixelStart = q;
    PixelSink sink{pixels, geometry.stride, d, layer.header};
    sink.y = geometry.height - 1;
    if (layer.header.flags & LAYER_PIXELS_PACKED) {
      if (!RunLengthPlane(in, q, planeSize, sink, &q)) {
        failure->part = PicturePart::pixelPlane;
        return false;
      }
    } else {
      if (q + planeSize > in.data.size()) {
        failure->part = PicturePart::pixelPlane;
        return false;
      }
      for (uint32_t k = 0; k < planeSize; ++k) sink.Store(in.At(q + k));
      q += planeSize;
    }
    layer.maskStart = q;
    if (layer.header.flags & LAYER_HAS_MASK) {
      bool fits = true;
      if (layer.header.flags & LAYER_MASK_PACKED) {
        fits = SkipPackedMaskPlane(in, q, planeSize, &q);
      } else {
        q += (uint64_t{planeSize} + 7) / 8;
        fits = q <= in.data.size();
      }
      if (!fits) {
        failure->part = PicturePart::maskPlane;
        return false;
      }
    }
    layer.end = q;
    // Added once whole, so after a failure the list ends before the broken layer.
    if (layers != nullptr) layers->push_back(layer);
    // A layer of no bytes has an empty plane, and every later layer would be
    // this same layer again: nothing further can change.
    if (q == p) break;
    p = q;
  }
  return true;
}

}  // namespace

bool ReferenceSkipPackedMask(Bytes picture, uint64_t start, uint32_t planeSize, uint64_t* end) {
  return SkipPackedMaskPlane(Reader{picture}, start, planeSize, end);
}

ReferenceResult ReferenceDecode(Bytes picture) {
  ReferenceResult result;
  const Reader in{picture};
  if (picture.size() < kPictureHeaderSize) {
    result.status = DecodeStatus::notAPicture;
    result.part = PicturePart::header;
    return result;
  }
  const uint8_t pictureFlags = in.At(132);
  result.width = in.Le32(136);
  result.height = in.Le32(140);
  const uint32_t layerCount = in.Le32(144);
  // Rounds up to a multiple of four: width 5 gives 8.
  const uint64_t stride = (uint64_t{result.width} + 3) / 4 * 4;
  const uint64_t planeSize = stride * result.height;
  // The rounded width must fit in 32 bits too: with height 0 a stride of 2^32
  // still makes an empty plane.
  if (stride > UINT32_MAX || planeSize + kPixelSlack > UINT32_MAX) {
    result.status = DecodeStatus::brokenData;
    result.part = PicturePart::geometry;
    return result;
  }
  result.stride = static_cast<uint32_t>(stride);
  result.planeSize = static_cast<uint32_t>(planeSize);
  uint64_t first = kPictureHeaderSize;
  if (pictureFlags & PICTURE_HAS_PALETTE) {
    first += kPaletteSize;
    if (first > picture.size()) {
      result.status = DecodeStatus::brokenData;
      result.part = PicturePart::palette;
      return result;
    }
  }
  // Walk once to learn whether the picture is whole, then again to draw it, so
  // a broken picture never costs its plane's memory here.
  Failure failure{};
  if (!Walk(in, first, layerCount, result, nullptr, &result.layers, &failure, &result.layer)) {
    result.status = DecodeStatus::brokenData;
    result.part = failure.part;
    return result;
  }
  result.info.assign(kInfoBlockSize, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (size_t k = 0; k < 4; ++k) result.info[at + k] = static_cast<uint8_t>(v >> (8 * k));
  };
  put32(0, 40);
  put32(4, result.width);
  put32(8, result.height);
  result.info[12] = 1;  // biPlanes
  result.info[14] = 8;  // biBitCount
  put32(24, 1);
  put32(28, 1);
  put32(32, 256);
  for (size_t k = 0; k < 1024; ++k) {
    // Without a palette, entry n is the grey n, n, n, 0.
    result.info[40 + k] = (pictureFlags & PICTURE_HAS_PALETTE) ? in.At(160 + k)
                          : (k % 4 == 3)                        ? uint8_t{0}
                                                                : static_cast<uint8_t>(k / 4);
  }
  result.pixels.assign(size_t{result.planeSize} + kPixelSlack, 0);
  std::vector<ReferenceLayer> again;
  // The result can be ignored: the same bytes passed the first walk.
  Walk(in, first, layerCount, result, &result.pixels, &again, &failure, &result.layer);
  result.layer = 0;
  return result;
}

}  // namespace zidiz::testing
