// Tarnelia pictures: the format's records and the decoder that flattens a
// picture's layers into one 8-bit bottom-up DIB. Portable: no platform calls,
// no globals, no I/O; the output blocks come from an allocator the caller hands in.
//
// The byte layout. Words are little-endian 32-bit; offsets from the picture's first byte.
//
//   picture header, 160 bytes
//     0    3  magic "TRN" (only the recognition test looks at it)
//     132  1  pictureFlags: 0x01 PICTURE_HAS_PALETTE; other bits ignored
//     136  4  width
//     140  4  height
//     144  4  layerCount
//     every other byte is ignored
//   global colour table, 1024 bytes (256 RGBQUAD: blue, green, red, 0), with PICTURE_HAS_PALETTE
//   layerCount layers, base first, each starting where the previous one ends:
//     layer header, headerSize bytes; its four words are read whatever headerSize says:
//       0   headerSize  the reader steps exactly this far from the header's start
//       4   flags       0x01 LAYER_HAS_MASK, 0x02 LAYER_HAS_PALETTE, 0x10 LAYER_MASK_PACKED,
//                       0x20 LAYER_PIXELS_PACKED; other bits ignored
//       8   key         transparent value of a layer above the base (256 and up match nothing)
//       12  tone        screen level 0 to 16 of a layer above the base (above 16 draws like 16)
//     layer colour table, 1024 bytes, with LAYER_HAS_PALETTE; never drawn
//     pixel plane: planeSize bytes raw, or run-length tokens with LAYER_PIXELS_PACKED
//     mask plane, with LAYER_HAS_MASK: (planeSize + 7) / 8 bytes raw, or packed nibbles
//       with LAYER_MASK_PACKED; never drawn, only stepped over
//
//   stride = width rounded up to a multiple of 4; planeSize = stride * height,
//   rows bottom first, filler columns included.
//
//   run-length tokens, until planeSize pixels are owed no more (tested before each token):
//     v               one pixel v, when the next byte differs from v (or there is none)
//     v v c           c pixels v (one when c is 0 or 1); a run may spill past the plane
//   packed mask tokens, nibbles low first, each nibble 4 pixels:
//     N               4 pixels
//     N N Klow Khigh  4 * K pixels; at a byte boundary when more than 8 pixels are
//                     owed (K is the next byte), in mid-byte when more than 4 are
//     a plane ending in mid-byte takes that whole byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zidiz {

using Bytes = std::span<const uint8_t>;

inline constexpr uint32_t kPictureHeaderSize = 160;
inline constexpr uint32_t kPictureFlagsOffset = 132;
inline constexpr uint32_t kWidthOffset = 136;
inline constexpr uint32_t kHeightOffset = 140;
inline constexpr uint32_t kLayerCountOffset = 144;
inline constexpr uint32_t kPaletteSize = 1024;  // 256 RGBQUAD entries

inline constexpr uint32_t kLayerHeaderSizeOffset = 0;
inline constexpr uint32_t kLayerFlagsOffset = 4;
inline constexpr uint32_t kLayerKeyOffset = 8;
inline constexpr uint32_t kLayerToneOffset = 12;
inline constexpr uint32_t kLayerFieldsSize = 16;  // headerSize, flags, key, tone
inline constexpr uint32_t kBitmapHeaderSize = 40;
inline constexpr uint32_t kInfoBlockSize = 1068;  // BITMAPINFOHEADER, colour table, 4 spare bytes
inline constexpr uint32_t kPixelSlack = 256;  // runs may spill this far past a plane's end

// pictureFlags
inline constexpr uint8_t PICTURE_HAS_PALETTE = 0x01;
// LayerHeader::flags
inline constexpr uint32_t LAYER_HAS_MASK = 0x01;
inline constexpr uint32_t LAYER_HAS_PALETTE = 0x02;
inline constexpr uint32_t LAYER_MASK_PACKED = 0x10;
inline constexpr uint32_t LAYER_PIXELS_PACKED = 0x20;

inline constexpr uint32_t kMaxTone = 16;

// The fields of the 160-byte picture header that the decoder reads.
struct PictureHeader {
  uint8_t pictureFlags;
  uint32_t width;
  uint32_t height;
  uint32_t layerCount;
};

struct LayerHeader {
  uint32_t headerSize;
  uint32_t flags;
  uint32_t key;
  uint32_t tone;
};

// Plane geometry shared by every layer of a picture.
struct PlaneGeometry {
  uint32_t width;
  uint32_t height;
  uint32_t stride;     // width rounded up to a multiple of 4
  uint32_t planeSize;  // stride * height pixels, bottom row first
};

inline constexpr uint8_t kPictureMagic[3] = {'T', 'R', 'N'};

// Inline, as the layer walk reads a header per layer.
inline uint32_t ReadLe32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}
// `picture` must hold at least kPictureHeaderSize bytes.
PictureHeader ReadPictureHeader(Bytes picture);
// `fields` must hold at least kLayerFieldsSize bytes.
inline LayerHeader ReadLayerHeader(const uint8_t* fields) {
  return LayerHeader{ReadLe32(fields + kLayerHeaderSizeOffset), ReadLe32(fields + kLayerFlagsOffset),
                     ReadLe32(fields + kLayerKeyOffset), ReadLe32(fields + kLayerToneOffset)};
}
// False when the stride, the plane size or the pixel block size overflows 32 bits.
bool ComputePlaneGeometry(uint32_t width, uint32_t height, PlaneGeometry* geometry);

enum class DecodeStatus { ok, notAPicture, brokenData, outOfMemory };

// "not a picture", "broken data", "out of memory" (and "ok").
const char* StatusText(DecodeStatus status);

// The recognition test: true when `head` begins with the magic, byte for
// byte. Reads at most its first three bytes; fewer than three is no picture.
bool HasPictureMagic(Bytes head);
// The picture information query: the size from the header, nothing else (no
// magic, flags or layers). notAPicture when the data is shorter than a header.
DecodeStatus QueryPictureSize(Bytes picture, uint32_t* width, uint32_t* height);

// Which part of the picture a failure concerns.
enum class PicturePart { header, geometry, palette, layerHeader, layerPalette, pixelPlane, maskPlane, outputBlock };

struct DecodeError {
  DecodeStatus status = DecodeStatus::ok;
  PicturePart part = PicturePart::header;
  uint32_t layer = 0;   // 0 is the base layer; meaningful for the layer parts
  // The data length the failed read needed (one past its last byte); for the
  // geometry, the plane's pixels; for an output block, its size.
  uint64_t needed = 0;
  uint64_t length = 0;  // the data length there was
};

// Describes `error` in one line, e.g. "layer 3 pixel plane runs past the end of
// the data (offset 5120 of 5000)". Returns the length that `text` would need.
size_t DescribeError(const DecodeError& error, char* text, size_t capacity);

// The caller's allocator of the two output blocks. `allocate` returns a block of
// `size` bytes or null; `release` frees one on a failed decode.
struct BlockAllocator {
  void* (*allocate)(uint32_t size, void* context);
  void (*release)(void* block, void* context);
  void* context;
};

struct DecodedPicture {
  uint8_t* info;    // kInfoBlockSize bytes: BITMAPINFOHEADER, 256 colours, 4 spare bytes
  uint8_t* pixels;  // planeSize + kPixelSlack bytes, bottom row first
  PlaneGeometry geometry;
};

// Flattens the picture in `picture` into two freshly allocated blocks, which pass
// to the caller. Every read stays inside `picture`. On failure nothing stays
// allocated, `*decoded` is untouched and `error` (when given) says why.
DecodeStatus DecodePicture(Bytes picture, const BlockAllocator& allocator, DecodedPicture* decoded,
                           DecodeError* error = nullptr);

// Where one layer's parts lie in the picture: each part runs to the next one's start.
struct LayerLayout {
  uint32_t index;
  LayerHeader header;
  size_t headerStart;
  size_t paletteStart;  // == pixelStart without LAYER_HAS_PALETTE
  size_t pixelStart;
  size_t maskStart;     // == end without LAYER_HAS_MASK
  size_t end;
};

using LayerVisitor = void (*)(const LayerLayout& layout, void* context);

// Walks the layers as DecodePicture does, without allocating or storing pixels,
// calling `visit` for each. The walk stops early once a layer occupies no bytes:
// every later layer would then be that same empty layer.
DecodeStatus InspectPicture(Bytes picture, LayerVisitor visit, void* context, DecodeError* error = nullptr);

}  // namespace zidiz
