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
#include "decoder/plane_kernels.h"
#include "decoder/picture.h"

namespace zidiz {
namespace {

// Each layer is a checkbox and an OpenRaster entry; the writer's cap serves both.
constexpr uint32_t kMostLayersListed = 4096;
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
  RgbaColours colours{};
  bool hasColourTable = false;
  std::vector<LayerLayout> layers;
  std::vector<LayerPlane> planes;  // one per layer, or none
  std::vector<uint8_t> shown;      // per layer
  std::vector<uint8_t> bandIndices;
  std::vector<uint8_t> bandRgba;
  uint32_t bandRows = 0;
};

OpenPicture current;
OpenPicture incoming;
std::string failure;

// The decoder picks its kernels by asking an x86 processor; here the SSE2 set,
// built on WebAssembly's vectors (the module does not load without them), is the widest.
const bool kSse2KernelsChosen = [] {
  UsePlaneKernels(&kSse2Kernels);
  return true;
}();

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
    // The blend reads and writes 16 bytes at a time: a row's last block may reach past its width.
    picture.bandIndices.resize(pixels + 16);
    picture.bandRgba.resize(pixels * 4);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Draws the layers as the decoder flattens a picture made of the shown ones
// alone: the lowest of them is the base, drawn whole; each one above through
// its key and its screen. With none shown the picture is colour 0.
void ComposeRow(const OpenPicture& picture, uint32_t y, bool allLayers, uint8_t* row) {
  const uint32_t width = picture.geometry.width;
  if (!picture.flat.empty()) {
    std::memcpy(row, picture.flat.Row(y), width);
    return;
  }
  bool base = true;
  for (size_t k = 0; k < picture.planes.size(); ++k) {
    if (!allLayers && picture.shown[k] == 0) continue;
    const uint8_t* layerRow = picture.planes[k].Row(y);
    if (base) {
      std::memcpy(row, layerRow, width);
      base = false;
      continue;
    }
    const LayerHeader& header = picture.layers[k].header;
    if (header.tone == 0 || width == 0) continue;
    // The row alone as the block drawn on, as tall as makes its screen row y's.
    const LayerBrush brush{row, width, y + 1, std::min(header.tone, kMaxTone),
                           LayerRule{header.key <= 0xFF, static_cast<uint8_t>(header.key)}};
    PlaneKernelsInUse().blendSpan(brush, 0, layerRow, width);
  }
  if (base) std::memset(row, 0, width);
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
  const uint32_t claimed = ReadPictureHeader(FileBytes(current)).layerCount;
  if (claimed > kMostLayersListed) {
    return Fail(std::to_string(claimed) + " layers are too many to list (at most " +
                std::to_string(kMostLayersListed) + ")");
  }
  std::vector<LayerLayout> layers;
  std::vector<LayerPlane> planes;
  try {
    if (ListLayers(FileBytes(current), &layers, &failure) != DecodeStatus::ok) return false;
    planes.resize(layers.size());
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
  for (size_t k = 0; k < layers.size(); ++k) {
    if (!planes[k].Decode(FileBytes(current), layers[k], current.geometry, &failure)) return false;
  }
  // The planes take the flattened picture's place.
  current.flat = HostPicture{};
  current.layers = std::move(layers);
  current.planes = std::move(planes);
  current.shown.assign(current.layers.size(), 1);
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
  return k < current.layers.size() ? current.layers[k].header.flags : 0;
}
EMSCRIPTEN_KEEPALIVE uint32_t ViewerLayerKey(uint32_t k) {
  return k < current.layers.size() ? current.layers[k].header.key : 0;
}
EMSCRIPTEN_KEEPALIVE uint32_t ViewerLayerTone(uint32_t k) {
  return k < current.layers.size() ? current.layers[k].header.tone : 0;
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
// transparent where its key colour is and opaque elsewhere.
EMSCRIPTEN_KEEPALIVE const uint8_t* ViewerLayerRgbaRows(uint32_t k, uint32_t first, uint32_t count) {
  if (k >= current.planes.size() || !ValidRows(current, first, count)) return nullptr;
  const uint32_t width = current.geometry.width;
  const uint32_t key = k == 0 ? 0x100 : current.layers[k].header.key;
  uint8_t* out = current.bandRgba.data();
  for (uint32_t y = first; y < first + count; ++y) {
    const uint8_t* row = current.planes[k].Row(y);
    ExpandToRgba(row, width, current.colours, out);
    for (uint32_t x = 0; x < width; ++x, out += 4) {
      if (row[x] == key) out[3] = 0;
    }
  }
  return current.bandRgba.data();
}

}  // extern "C"
