// The decoder as the viewer page calls it: one picture open at a time, kept
// as its file and its layers' own planes, redrawn a band of rows at a time
// with the layers the user shows. Until the planes are decoded, or when they
// cannot be held, the decoder's flattened picture stands in for them.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "decoder/host_view.h"
#include "decoder/layers.h"
#include "decoder/picture.h"
#include "decoder/preview.h"

namespace zidiz {
namespace {

// The largest side of an OpenRaster file's thumbnail, as trnconv writes it.
constexpr uint32_t kThumbnailLargestSide = 256;
// A band of rows is about this many pixels, so a band's indices and colours stay small.
constexpr uint32_t kBandPixels = 1u << 18;

struct FreeBytes {
  void operator()(uint8_t* bytes) const { std::free(bytes); }
};

struct OpenPicture {
  std::unique_ptr<uint8_t, FreeBytes> file;
  uint32_t fileSize = 0;
  HostPicture flat;  // empty once the planes hold the layers (a picture may have none)
  PlaneGeometry geometry{};
  RgbColours rgb{};
  RgbaColours colours{};
  bool hasColourTable = false;
  std::vector<LayerPixels> layers;  // one per layer, or none
  std::vector<uint8_t> shown;       // per layer
  std::vector<uint8_t> everyLayer;  // per layer, all 1
  std::vector<uint8_t> bandIndices;
  std::vector<uint8_t> bandRgba;
  uint32_t bandRows = 0;
  std::vector<uint8_t> thumbnail;  // RGB, once made
};

OpenPicture current;
OpenPicture incoming;
std::string failure;
std::string layerName;  // the last one asked for

Bytes FileBytes(const OpenPicture& picture) { return Bytes(picture.file.get(), picture.fileSize); }

bool Fail(const std::string& why) {
  failure = why;
  return false;
}

// The band buffers for this picture's width; false when memory is short.
bool MakeBand(OpenPicture& picture) {
  const uint32_t width = picture.geometry.width;
  picture.bandRows = std::max(1u, std::min(picture.geometry.height, kBandPixels / std::max(width, 1u)));
  const size_t pixels = size_t{width} * picture.bandRows;
  try {
    picture.bandIndices.resize(pixels);
    picture.bandRgba.resize(pixels * 4);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Row `y` with every layer, or those shown; until the planes are held, the
// flattened picture's.
void ComposeRow(const OpenPicture& picture, uint32_t y, bool allLayers, uint8_t* row) {
  const uint32_t width = picture.geometry.width;
  if (!picture.flat.empty()) {
    std::memcpy(row, picture.flat.Row(y), width);
    return;
  }
  ComposeRow(picture.layers, allLayers ? picture.everyLayer : picture.shown, width, y, row);
}

bool ValidRows(const OpenPicture& picture, uint32_t first, uint32_t count) {
  return count <= picture.bandRows && first <= picture.geometry.height && count <= picture.geometry.height - first;
}

}  // namespace
}  // namespace zidiz

using namespace zidiz;

extern "C" {

// Room for the next file's `size` bytes, which the page copies in; null when
// there is no memory for them. The open picture stays until the next one decodes.
EMSCRIPTEN_KEEPALIVE uint8_t* ViewerFileBuffer(uint32_t size) {
  incoming = OpenPicture{};
  incoming.file.reset(static_cast<uint8_t*>(std::malloc(std::max(size, 1u))));
  incoming.fileSize = incoming.file ? size : 0;
  return incoming.file.get();
}

// Frees the next file, refused before it was decoded.
EMSCRIPTEN_KEEPALIVE void ViewerDropNextFile() { incoming = OpenPicture{}; }

// The size the next file's header claims, before anything is decoded (0 x 0
// when the file is shorter than a header: the decoder then says so).
EMSCRIPTEN_KEEPALIVE uint32_t ViewerClaimedWidth() {
  return incoming.fileSize < kPictureHeaderSize ? 0 : ReadPictureHeader(FileBytes(incoming)).width;
}
EMSCRIPTEN_KEEPALIVE uint32_t ViewerClaimedHeight() {
  return incoming.fileSize < kPictureHeaderSize ? 0 : ReadPictureHeader(FileBytes(incoming)).height;
}

// Flattens the next file; on success it becomes the open picture, otherwise
// it is dropped and ViewerFailure says why.
EMSCRIPTEN_KEEPALIVE bool ViewerDecode() {
  HostPicture flat;
  if (flat.Decode(FileBytes(incoming), &failure) != DecodeStatus::ok) {
    incoming = OpenPicture{};
    return false;
  }
  incoming.geometry = flat.geometry();
  incoming.rgb = flat.Rgb();
  incoming.colours = flat.Rgba();
  incoming.hasColourTable = (ReadPictureHeader(FileBytes(incoming)).pictureFlags & PICTURE_HAS_PALETTE) != 0;
  incoming.flat = std::move(flat);
  if (!MakeBand(incoming)) {
    incoming = OpenPicture{};
    return Fail("out of memory: no room to draw a row of the picture");
  }
  current = std::move(incoming);
  incoming = OpenPicture{};
  return true;
}

// Decodes every layer's own plane of the open picture, after which layers can
// be hidden and saved apart. False, with the reason, when there are too many
// layers or too little memory for their planes: the flattened picture stays.
EMSCRIPTEN_KEEPALIVE bool ViewerDecodeLayers() {
  std::vector<LayerLayout> layouts;
  std::vector<LayerPixels> layers;
  try {
    if (!ListPictureLayers(FileBytes(current), &layouts, &failure)) return false;
    layers.resize(layouts.size());
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
  for (size_t k = 0; k < layers.size(); ++k) {
    if (!layers[k].Decode(FileBytes(current), layouts[k], current.geometry, &failure)) return false;
  }
  // The planes take the flattened picture's place.
  current.flat = HostPicture{};
  current.layers = std::move(layers);
  current.shown.assign(current.layers.size(), 1);
  current.everyLayer.assign(current.layers.size(), 1);
  return true;
}

EMSCRIPTEN_KEEPALIVE const char* ViewerFailure() { return failure.c_str(); }
EMSCRIPTEN_KEEPALIVE uint32_t ViewerWidth() { return current.geometry.width; }
EMSCRIPTEN_KEEPALIVE uint32_t ViewerHeight() { return current.geometry.height; }
EMSCRIPTEN_KEEPALIVE uint32_t ViewerBandRows() { return current.bandRows; }
EMSCRIPTEN_KEEPALIVE bool ViewerHasColourTable() { return current.hasColourTable; }
// 256 colours, 4 bytes each: red, green, blue, 255.
EMSCRIPTEN_KEEPALIVE const uint8_t* ViewerColours() { return current.colours.data(); }
// The layers whose planes are held (0 while only the flattened picture is).
EMSCRIPTEN_KEEPALIVE uint32_t ViewerLayerCount() { return static_cast<uint32_t>(current.layers.size()); }

// Layer `k`'s header fields (0 for a layer not held).
EMSCRIPTEN_KEEPALIVE uint32_t ViewerLayerFlags(uint32_t k) {
  return k < current.layers.size() ? current.layers[k].layout().header.flags : 0;
}
EMSCRIPTEN_KEEPALIVE uint32_t ViewerLayerKey(uint32_t k) {
  return k < current.layers.size() ? current.layers[k].layout().header.key : 0;
}
EMSCRIPTEN_KEEPALIVE uint32_t ViewerLayerTone(uint32_t k) {
  return k < current.layers.size() ? current.layers[k].layout().header.tone : 0;
}

// Layer `k`'s opacity with its tone as opacity, as trnconv's OpenRaster file gives it.
EMSCRIPTEN_KEEPALIVE double ViewerLayerOpacity(uint32_t k) {
  return k < current.layers.size() ? LayerOpacity(current.layers[k].layout(), LayerTones::asOpacity) : 0;
}

// Layer `k`'s name, "Layer 1" for the base (empty for a layer not held).
EMSCRIPTEN_KEEPALIVE const char* ViewerLayerName(uint32_t k) {
  layerName = k < current.layers.size() ? LayerName(k) : std::string();
  return layerName.c_str();
}

EMSCRIPTEN_KEEPALIVE void ViewerShowLayer(uint32_t k, bool shown) {
  if (k < current.shown.size()) current.shown[k] = shown ? 1 : 0;
}

// Rows `first` to `first + count - 1` (at most ViewerBandRows) of the picture
// as shown, or with every layer, as colour indices `width` to a row; null for
// rows outside the picture.
EMSCRIPTEN_KEEPALIVE const uint8_t* ViewerIndexRows(uint32_t first, uint32_t count, bool allLayers) {
  if (!ValidRows(current, first, count)) return nullptr;
  const uint32_t width = current.geometry.width;
  for (uint32_t k = 0; k < count; ++k) {
    ComposeRow(current, first + k, allLayers, current.bandIndices.data() + size_t{k} * width);
  }
  return current.bandIndices.data();
}

// The same rows as RGBA, 4 bytes a pixel, for the canvas.
EMSCRIPTEN_KEEPALIVE const uint8_t* ViewerRgbaRows(uint32_t first, uint32_t count, bool allLayers) {
  const uint8_t* indices = ViewerIndexRows(first, count, allLayers);
  if (indices == nullptr) return nullptr;
  ExpandToRgba(indices, current.geometry.width * count, current.colours, current.bandRgba.data());
  return current.bandRgba.data();
}

// Layer `k`'s own rows as RGBA: the base opaque, a layer above it
// transparent where its key colour is and opaque elsewhere, its tone left to
// the layer's opacity.
EMSCRIPTEN_KEEPALIVE const uint8_t* ViewerLayerRgbaRows(uint32_t k, uint32_t first, uint32_t count) {
  if (k >= current.layers.size() || !ValidRows(current, first, count)) return nullptr;
  const size_t rowBytes = size_t{current.geometry.width} * 4;
  for (uint32_t y = 0; y < count; ++y) {
    current.layers[k].RgbaRow(first + y, current.colours, LayerTones::asOpacity, current.bandRgba.data() + y * rowBytes);
  }
  return current.bandRgba.data();
}

// The picture with every layer shrunk for an OpenRaster file's thumbnail, as
// trnconv makes it: RGB, ViewerThumbnailWidth x ViewerThumbnailHeight; null
// when no memory is left for it.
EMSCRIPTEN_KEEPALIVE const uint8_t* ViewerThumbnailRgb() {
  const ImageSize size = ThumbnailSize(current.geometry.width, current.geometry.height, kThumbnailLargestSide);
  try {
    std::vector<uint8_t> row(current.geometry.width);
    const auto composed = [&](uint32_t y) {
      ComposeRow(current, y, true, row.data());
      return row.data();
    };
    current.thumbnail = AreaAverage(current.geometry.width, current.geometry.height, current.rgb, composed, size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return current.thumbnail.data();
}
EMSCRIPTEN_KEEPALIVE uint32_t ViewerThumbnailWidth() {
  return ThumbnailSize(current.geometry.width, current.geometry.height, kThumbnailLargestSide).width;
}
EMSCRIPTEN_KEEPALIVE uint32_t ViewerThumbnailHeight() {
  return ThumbnailSize(current.geometry.width, current.geometry.height, kThumbnailLargestSide).height;
}

}  // extern "C"
