// A picture's layers kept apart, as every layered host hands them to its
// program: the list of layers under one cap, each layer's rows in the forms
// hosts take, the names they show, and any chosen set of layers drawn as the
// decoder would draw the file without the others. Built over the host view;
// the hosts map what is here onto their programs' types and nothing more.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decoder/host_view.h"
#include "decoder/picture.h"

namespace zidiz {

// Each layer becomes a full-size layer, PNG or checkbox in a host, and a
// picture may claim billions of them in a few bytes: the cap is far above any
// drawing made by hand and well inside a plain ZIP's 65535 entries.
inline constexpr uint32_t kMostLayers = 4096;

// "4097 layers are too many to keep apart (at most 4096)", or empty when
// `layerCount` is within the cap.
std::string LayerCountRefusal(uint32_t layerCount);

// The layers of `data`, base first, refused by the cap on the header's count
// before anything is walked. False, with one line in `failure`.
bool ListPictureLayers(Bytes data, std::vector<LayerLayout>* layers, std::string* failure);

// "Layer 1" is the base, then "Layer 2" upwards.
std::string LayerName(uint32_t index);

// The tone as the screen draws it: levels above 16 draw like 16.
inline uint32_t ScreenLevel(const LayerHeader& header) { return header.tone < kMaxTone ? header.tone : kMaxTone; }

// How a layer's tone reaches a program that takes RGBA layers.
enum class LayerTones {
  // As the layer's opacity, tone / 16; every pixel but the key colour's is
  // kept, so nothing the painter drew is lost.
  asOpacity,
  // Baked into the alpha: pixels the 4 x 4 screen hides are transparent too,
  // at opacity 1, so compositing the layers gives the flattened picture exactly.
  baked,
};

// The opacity a program gives the layer: 1 for the base and with baked
// tones, else tone / 16.
inline double LayerOpacity(const LayerLayout& layer, LayerTones tones) {
  return layer.index == 0 || tones == LayerTones::baked ? 1.0 : ScreenLevel(layer.header) / double{kMaxTone};
}

// `width` bytes of the tone screen of `level` on row `y` (from the top): 255
// where it lets the layer through, 0 where it hides it.
void ScreenMaskRow(uint32_t level, uint32_t y, uint32_t width, uint8_t* mask);

// One layer's own pixels, decoded from the file, and its rows in each form.
class LayerPixels {
 public:
  // `geometry` is the picture's; false, with `failure`, when the plane is
  // broken or no memory is left for it.
  bool Decode(Bytes data, const LayerLayout& layout, const PlaneGeometry& geometry, std::string* failure);

  const LayerLayout& layout() const { return layout_; }
  uint32_t width() const { return geometry_.width; }
  // Above the base a pixel equal to the key is transparent (a key above 255
  // matches none); the base is opaque throughout.
  bool keyed() const { return layout_.index != 0; }
  // Row `y` (0 is the top) as the painter left it: `width()` indices.
  const uint8_t* Row(uint32_t y) const { return plane_.Row(y); }
  // Row `y` as index then alpha, 2 bytes a pixel: alpha 0 at the key, 255 elsewhere.
  void IndexAlphaRow(uint32_t y, uint8_t* out) const;
  // Row `y` as RGBA through `colours`, alpha 0 at the key and, with baked
  // tones, where the screen hides the pixel.
  void RgbaRow(uint32_t y, const RgbaColours& colours, LayerTones tones, uint8_t* rgba) const;

 private:
  uint32_t MatchedKey() const;

  LayerPlane plane_;
  LayerLayout layout_{};
  PlaneGeometry geometry_{};
};

// Row `y` of the picture drawn from the layers whose `chosen` byte is not 0
// alone, as the decoder flattens a file holding only those: the lowest chosen
// layer is drawn whole as the base (whatever its key and tone), each one
// above it through its key and its screen. With none chosen the row is
// colour 0. `row` takes `width` indices; `chosen` has one byte per layer.
void ComposeRow(std::span<const LayerPixels> layers, std::span<const uint8_t> chosen, uint32_t width, uint32_t y,
                uint8_t* row);

}  // namespace zidiz
