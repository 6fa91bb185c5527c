/*
 * Builds the file front to back: picture header, optional colour table, then for each layer its
 * header, palette, pixel plane and mask plane, and last the trailer. WritePicture keeps a running
 * offset, asks the Layer helpers for each layer's flags and planes, and has them laid down by
 * Place, which only adds bytes past the end. The encoders hold no state between calls and can be
 * used alone. Wrongly sized input throws from Require, so no partial picture is returned.
 */
#include "tools/trnwrite/trnwrite.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace zidiz::trnwrite {
namespace {

constexpr size_t kHeaderSize = 160;
constexpr size_t kPaletteBytes = 1024;
// Bits of a layer's flags word. The picture's own flags byte is separate and has its own 0x01 for
// the colour table.
constexpr uint32_t kHasMask = 0x01;
constexpr uint32_t kHasPalette = 0x02;
constexpr uint32_t kMaskPacked = 0x10;
constexpr uint32_t kPixelsPacked = 0x20;

// Overwrites four existing bytes, low byte first, so `out` must already reach at + 4. 0x01020304
// is stored as 04 03 02 01.
void PutLe32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (size_t k = 0; k < 4; ++k) out[at + k] = static_cast<uint8_t>(value >> (8 * k));
}

// Appends `bytes` as if written at `at`; bytes that already exist stay.
void Place(std::vector<uint8_t>& out, size_t at, std::span<const uint8_t> bytes) {
  for (size_t k = 0; k < bytes.size(); ++k) {
    // Needs `at` no further than the end, or the bytes would land too early. With 20 bytes
    // present, placing 4 at offset 18 drops the first two and appends the last two.
    if (at + k >= out.size()) out.push_back(bytes[k]);
  }
}

void Require(bool ok, const std::string& what) {
  if (!ok) throw std::invalid_argument("trnwrite: " + what);
}

// A layer with a palette, run-length pixels and a packed mask gets 0x02 | 0x20 | 0x01 | 0x10 =
// 0x33.
uint32_t LayerFlags(const LayerDraft& layer) {
  if (layer.flagsOverride) return *layer.flagsOverride;
  uint32_t flags = layer.extraFlags;
  if (layer.palette) flags |= kHasPalette;
  if (layer.pixelEncoding == PixelEncoding::runLength) flags |= kPixelsPacked;
  if (layer.maskBits || layer.encodedMask) {
    flags |= kHasMask;
    if (layer.maskEncoding == MaskEncoding::packed) flags |= kMaskPacked;
  }
  return flags;
}

std::vector<uint8_t> LayerPixelPlane(const LayerDraft& layer, uint64_t planeSize, size_t index) {
  // Verbatim bytes return before the size check, so they may have any length.
  if (layer.encodedPixels) return *layer.encodedPixels;
  Require(layer.pixels.size() == planeSize, "layer " + std::to_string(index) + " needs " +
                                                std::to_string(planeSize) + " pixels, has " +
                                                std::to_string(layer.pixels.size()));
  if (layer.pixelEncoding == PixelEncoding::runLength) return EncodeRunLength(layer.pixels);
  return layer.pixels;
}

std::vector<uint8_t> LayerMaskPlane(const LayerDraft& layer, uint64_t planeSize, size_t index) {
  if (layer.encodedMask) return *layer.encodedMask;
  // Without a mask the plane is empty, and the layer's maskStart equals its end.
  if (!layer.maskBits) return {};
  Require(layer.maskBits->size() == planeSize, "layer " + std::to_string(index) + " needs " +
                                                   std::to_string(planeSize) + " mask bits");
  if (layer.maskEncoding == MaskEncoding::packed) return EncodePackedMask(*layer.maskBits);
  return EncodeRawMask(*layer.maskBits);
}

}  // namespace

// Width 5 gives 8. The sum wraps for the three largest widths, which give 0.
uint32_t Stride(uint32_t width) { return (width + 3u) & ~uint32_t{3}; }

uint64_t PlaneSize(uint32_t width, uint32_t height) { return uint64_t{Stride(width)} * height; }

std::vector<uint8_t> WritePicture(const PictureDraft& draft, std::vector<WrittenLayer>* layout) {
  std::vector<uint8_t> out(kHeaderSize, draft.headerFill);
  out[0] = 'T';
  out[1] = 'R';
  out[2] = 'N';
  // Header bytes not set here or below keep `headerFill`.
  out[132] = static_cast<uint8_t>(draft.extraPictureFlags | (draft.palette ? 0x01 : 0x00));
  PutLe32(out, 136, draft.width);
  PutLe32(out, 140, draft.height);
  PutLe32(out, 144, draft.layerCount.value_or(static_cast<uint32_t>(draft.layers.size())));
  if (draft.palette) {
    Require(draft.palette->size() == kPaletteBytes, "the colour table must be 1024 bytes");
    out.insert(out.end(), draft.palette->begin(), draft.palette->end());
  }
  const uint64_t planeSize = PlaneSize(draft.width, draft.height);
  if (layout) layout->clear();

  // `p` is where the next layer header belongs: 160 without a colour table, 1184 with one.
  size_t p = out.size();
  for (size_t index = 0; index < draft.layers.size(); ++index) {
    const LayerDraft& layer = draft.layers[index];
    std::vector<uint8_t> fields(16);
    PutLe32(fields, 0, layer.headerSize);
    PutLe32(fields, 4, LayerFlags(layer));
    PutLe32(fields, 8, layer.key);
    PutLe32(fields, 12, layer.tone);
    Place(out, p, fields);
    // A header size of 20 adds four fill bytes. At 16 or less nothing is added, and the body
    // starts at p + headerSize, possibly inside the fields just placed.
    if (layer.headerSize > 16) {
      Place(out, p + 16, std::vector<uint8_t>(layer.headerSize - 16, layer.headerFill));
    }
    WrittenLayer where{};
    where.headerStart = p;
    where.paletteStart = p + layer.headerSize;
    size_t at = where.paletteStart;
    if (layer.palette) {
      Require(layer.palette->size() == kPaletteBytes, "a layer colour table must be 1024 bytes");
      Place(out, at, *layer.palette);
      at += kPaletteBytes;
    }
    where.pixelStart = at;
    const std::vector<uint8_t> plane = LayerPixelPlane(layer, planeSize, index);
    Place(out, at, plane);
    at += plane.size();
    where.maskStart = at;
    const std::vector<uint8_t> mask = LayerMaskPlane(layer, planeSize, index);
    Place(out, at, mask);
    at += mask.size();
    where.end = at;
    if (layout) layout->push_back(where);
    // This can lie before the end of `out`. With a header size of 8, four raw pixels and no
    // palette or mask, the layer ends at p + 12 while its fields reach p + 16, so the next header
    // loses its first four bytes to those already there.
    p = at;
  }
  out.insert(out.end(), draft.trailer.begin(), draft.trailer.end());
  return out;
}

std::vector<uint8_t> EncodeRunLength(std::span<const uint8_t> pixels) {
  std::vector<uint8_t> out;
  out.reserve(pixels.size() + pixels.size() / 8 + 3);
  size_t i = 0;
  while (i < pixels.size()) {
    const uint8_t v = pixels[i];
    size_t run = 1;
    while (run < 255 && i + run < pixels.size() && pixels[i + run] == v) ++run;
    // 7 7 7 9 becomes 7 7 3, 9 9 1. A pixel written singly always has a different one after it, so
    // the reader cannot take it for the start of a run. 300 equal pixels split into runs of 255
    // and 45.
    if (run >= 2 || i + 1 == pixels.size()) {
      out.push_back(v);
      out.push_back(v);
      out.push_back(static_cast<uint8_t>(run));
    } else {
      out.push_back(v);
    }
    i += run;
  }
  return out;
}

std::vector<uint8_t> EncodeRawMask(std::span<const uint8_t> bits) {
  std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i) {
    // Any nonzero value counts as set: pixel 10 goes to bit 2 of byte 1.
    if (bits[i]) out[i / 8] = static_cast<uint8_t>(out[i / 8] | (1u << (i % 8)));
  }
  return out;
}

std::vector<uint8_t> EncodePackedMaskNibbles(std::span<const uint8_t> nibbles) {
  // Nibbles go out low half first; `aligned` mirrors the reader's state: the
  // next nibble is the low half of a fresh byte.
  std::vector<uint8_t> out;
  bool aligned = true;
  auto put = [&](uint32_t nibble) {
    nibble &= 0x0Fu;
    if (aligned) {
      out.push_back(static_cast<uint8_t>(nibble));
    } else {
      out.back() = static_cast<uint8_t>(out.back() | nibble << 4);
    }
    aligned = !aligned;
  };
  const size_t count = nibbles.size();
  size_t n = 0;
  while (n < count) {
    const uint8_t value = static_cast<uint8_t>(nibbles[n] & 0x0Fu);
    size_t run = 1;
    while (run < 255 && n + run < count && (nibbles[n + run] & 0x0Fu) == value) ++run;
    // The reader takes a run where more than 8 pixels (2 nibbles) remain at a
    // byte boundary, more than 4 (1 nibble) in mid-byte; elsewhere equal
    // nibbles are singles.
    const size_t remaining = count - n;
    // A run token is four nibbles and keeps the alignment; a single flips it. From a byte
    // boundary, F F F becomes bytes FF 03, but F F alone is two singles, FF. In 1 F F the pair
    // starts in mid-byte, so it does form a run: F1 2F 00.
    const bool runPossible = aligned ? remaining > 2 : remaining > 1;
    if (runPossible && run >= 2) {
      put(value);
      put(value);
      // The count takes two nibbles, low half first, and `put` masks off the rest: 31 goes out as
      // F, then 1.
      put(static_cast<uint32_t>(run));
      put(static_cast<uint32_t>(run) >> 4);
      n += run;
    } else {
      // A lone nibble: the next one differs, or no run can start here.
      put(value);
      n += 1;
    }
  }
  return out;
}

std::vector<uint8_t> EncodePackedMask(std::span<const uint8_t> bits) {
  // Planes of a picture meet this because their stride is a multiple of 4.
  Require(bits.size() % 4 == 0, "mask pixels come in fours");
  std::vector<uint8_t> nibbles(bits.size() / 4, 0);
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) nibbles[i / 4] = static_cast<uint8_t>(nibbles[i / 4] | (1u << (i % 4)));
  }
  return EncodePackedMaskNibbles(nibbles);
}

std::vector<uint8_t> MakePalette(uint32_t seed) {
  std::vector<uint8_t> palette(kPaletteBytes);
  // The first byte is k itself, which keeps the entries distinct for any seed. The others wrap at
  // 256: seed 1 makes entry 2 the bytes 2, 15, 29, 1.
  for (uint32_t k = 0; k < 256; ++k) {
    palette[4 * k + 0] = static_cast<uint8_t>(k);
    palette[4 * k + 1] = static_cast<uint8_t>(k * 7 + seed);
    palette[4 * k + 2] = static_cast<uint8_t>(k * 13 + seed * 3);
    palette[4 * k + 3] = static_cast<uint8_t>(seed);
  }
  return palette;
}

}  // namespace zidiz::trnwrite
