// trnwrite: builds Tarnelia pictures from a description by layers, for tests,
// sample pictures and benchmarks. It writes what it is told, including
// pictures the decoder must refuse, so it checks only what it needs to lay the
// bytes out (sizes of the pixels, palettes and mask bits it is given).
//
// Usage:
//   trnwrite::PictureDraft draft{.width = 5, .height = 2};
//   draft.layers.push_back({.pixels = std::vector<uint8_t>(trnwrite::PlaneSize(5, 2), 7)});
//   draft.layers.push_back({.key = 0, .tone = 8, .pixels = ...,
//                          .pixelEncoding = trnwrite::PixelEncoding::runLength});
//   std::vector<uint8_t> file = trnwrite::WritePicture(draft);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zidiz::trnwrite {

// Width rounded up to a multiple of 4, in 32-bit arithmetic as the format says.
uint32_t Stride(uint32_t width);
// Stride x height, without the 32-bit wrap (so callers can see an overflow).
uint64_t PlaneSize(uint32_t width, uint32_t height);

enum class PixelEncoding { raw, runLength };
enum class MaskEncoding { raw, packed };

struct LayerDraft {
  // The flags word is derived from the content (palette, encodings, mask) and
  // `extraFlags` is ORed in; `flagsOverride` instead writes exactly that word,
  // for flags that disagree with the bytes that follow.
  uint32_t extraFlags = 0;
  std::optional<uint32_t> flagsOverride{};
  uint32_t key = 256;  // 256 and above never match a pixel
  uint32_t tone = 16;
  // The reader skips headerSize bytes from the header's start; bytes 16 and on
  // are `headerFill`. Below 16 the 16 field bytes are still written and the
  // layer's body starts inside them: where the body overlaps bytes already
  // written, those bytes stay (the writer never rewrites a byte).
  uint32_t headerSize = 16;
  uint8_t headerFill = 0;
  std::optional<std::vector<uint8_t>> palette{};  // 1024 bytes, sets LAYER_HAS_PALETTE
  // planeSize palette indices in stored order: bottom row first, filler columns included.
  std::vector<uint8_t> pixels{};
  PixelEncoding pixelEncoding = PixelEncoding::raw;  // runLength sets LAYER_PIXELS_PACKED
  // planeSize mask pixels (0 or not 0); sets LAYER_HAS_MASK.
  std::optional<std::vector<uint8_t>> maskBits{};
  MaskEncoding maskEncoding = MaskEncoding::raw;  // packed sets LAYER_MASK_PACKED (with a mask)
  // Escape hatches: written verbatim instead of encoding `pixels` / `maskBits`.
  // The flags still follow `pixelEncoding`, and `encodedMask` sets
  // LAYER_HAS_MASK (plus LAYER_MASK_PACKED when maskEncoding is packed).
  std::optional<std::vector<uint8_t>> encodedPixels{};
  std::optional<std::vector<uint8_t>> encodedMask{};
};

struct PictureDraft {
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<std::vector<uint8_t>> palette{};  // 1024 bytes, sets PICTURE_HAS_PALETTE
  uint8_t extraPictureFlags = 0;                // ORed into pictureFlags
  uint8_t headerFill = 0;                       // the header's ignored bytes
  std::optional<uint32_t> layerCount{};         // written instead of layers.size()
  std::vector<LayerDraft> layers{};
  std::vector<uint8_t> trailer{};  // appended after the last layer
};

// Where the writer put one layer's parts (offsets from the picture's first
// byte); each part runs to the next one's start.
struct WrittenLayer {
  size_t headerStart;
  size_t paletteStart;
  size_t pixelStart;
  size_t maskStart;
  size_t end;
};

// Throws std::invalid_argument when pixels, mask bits or a palette have the
// wrong size for the picture (checked only where they are encoded).
std::vector<uint8_t> WritePicture(const PictureDraft& draft, std::vector<WrittenLayer>* layout = nullptr);

// Run-length pixel plane. Equal neighbours always form a run token (v, v, c)
// with c at most 255. A plane never ends with a single token: its last pixel
// alone is written as v, v, 1, so whatever byte follows the plane cannot be
// mistaken for the rest of a run.
std::vector<uint8_t> EncodeRunLength(std::span<const uint8_t> pixels);

// Raw mask plane: (count + 7) / 8 bytes, pixel i in bit i % 8 of byte i / 8.
std::vector<uint8_t> EncodeRawMask(std::span<const uint8_t> bits);

// Packed mask plane from one nibble (0 to 15) per 4 pixels. The stream is laid
// out so the decoder's skipping rules consume exactly it: equal neighbouring
// nibbles become a run token wherever the reader would take them for one.
std::vector<uint8_t> EncodePackedMaskNibbles(std::span<const uint8_t> nibbles);
// The same from planeSize mask pixels (a multiple of 4); pixel 4n + k is bit k
// of nibble n.
std::vector<uint8_t> EncodePackedMask(std::span<const uint8_t> bits);

// A colour table of 256 distinct entries that depends on `seed`.
std::vector<uint8_t> MakePalette(uint32_t seed);

}  // namespace zidiz::trnwrite
