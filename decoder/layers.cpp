#include "decoder/layers.h"

#include <algorithm>
#include <cstring>

#include "decoder/plane_kernels.h"
#include "decoder/tone.h"

namespace zidiz {

std::string LayerCountRefusal(uint32_t layerCount) {
  if (layerCount <= kMostLayers) return {};
  return std::to_string(layerCount) + " layers are too many to keep apart (at most " + std::to_string(kMostLayers) +
         ")";
}

bool ListPictureLayers(Bytes data, std::vector<LayerLayout>* layers, std::string* failure) {
  layers->clear();
  if (data.size() >= kPictureHeaderSize) {
    *failure = LayerCountRefusal(ReadPictureHeader(data).layerCount);
    if (!failure->empty()) return false;
  }
  return ListLayers(data, layers, failure) == DecodeStatus::ok;
}

std::string LayerName(uint32_t index) { return "Layer " + std::to_string(uint64_t{index} + 1); }

void ScreenMaskRow(uint32_t level, uint32_t y, uint32_t width, uint8_t* mask) {
  // The screen's row for y, from column 0 on; 16 columns at a time keep x & 3 at 0.
  const uint8_t* screen = kToneMasks.rows[std::min(level, kMaxTone)][y & 3];
  for (uint32_t x = 0; x < width; x += 16) std::memcpy(mask + x, screen, std::min(width - x, 16u));
}

bool LayerPixels::Decode(Bytes data, const LayerLayout& layout, const PlaneGeometry& geometry, std::string* failure) {
  layout_ = layout;
  geometry_ = geometry;
  return plane_.Decode(data, layout, geometry, failure);
}

// The key as the row loops compare it: above 255, and for the base, it
// matches no pixel. They hold it in a local: the bytes they write may alias
// this object's fields, which would otherwise be read again at every pixel.
uint32_t LayerPixels::MatchedKey() const { return keyed() ? layout_.header.key : 0x100; }

void LayerPixels::IndexAlphaRow(uint32_t y, uint8_t* out) const {
  const uint8_t* row = Row(y);
  const uint32_t key = MatchedKey();
  const uint32_t width = geometry_.width;
  for (uint32_t x = 0; x < width; ++x, out += 2) {
    out[0] = row[x];
    out[1] = row[x] == key ? 0 : 0xFF;
  }
}

void LayerPixels::RgbaRow(uint32_t y, const RgbaColours& colours, LayerTones tones, uint8_t* rgba) const {
  const uint8_t* row = Row(y);
  ExpandToRgba(row, geometry_.width, colours, rgba);
  if (!keyed()) return;
  const uint32_t level = ScreenLevel(layout_.header);
  const uint32_t key = MatchedKey();
  const uint32_t width = geometry_.width;
  for (uint32_t x = 0; x < width; ++x) {
    const bool hidden = row[x] == key || (tones == LayerTones::baked && !ToneCovers(level, x, y));
    if (hidden) rgba[size_t{x} * 4 + 3] = 0;
  }
}

void ComposeRow(std::span<const LayerPixels> layers, std::span<const uint8_t> chosen, uint32_t width, uint32_t y,
                uint8_t* row) {
  bool base = true;
  for (size_t k = 0; k < layers.size(); ++k) {
    if (chosen[k] == 0) continue;
    const uint8_t* layerRow = layers[k].Row(y);
    if (base) {
      std::memcpy(row, layerRow, width);
      base = false;
      continue;
    }
    const LayerHeader& header = layers[k].layout().header;
    if (header.tone == 0 || width == 0) continue;
    // The row alone as the block drawn on, as tall as makes its screen row y's.
    const LayerBrush brush{row, width, y + 1, ScreenLevel(header),
                           LayerRule{header.key <= 0xFF, static_cast<uint8_t>(header.key)}};
    PlaneKernelsInUse().blendSpan(brush, 0, layerRow, width);
  }
  if (base) std::memset(row, 0, width);
}

}  // namespace zidiz
