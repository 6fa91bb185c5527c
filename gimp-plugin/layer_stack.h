// A picture as a paint program's layered, indexed image takes it: the
// picture's 256 colours, and each layer as one image layer, the base at the
// bottom. Above the base, the key colour becomes transparent and the tone
// screen becomes a layer mask, so the layers put together show exactly the
// flattened picture while every pixel the painter drew stays in its layer.
// Nothing here knows the paint program; its plug-in is a thin file over this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decoder/host_view.h"
#include "decoder/layers.h"
#include "decoder/picture.h"

namespace zidiz {

// The reason a picture whose data begins with `head` cannot become an image
// of at most `mostSide` pixels a side and at most kMostLayers layers, or empty
// when it can (or when `head` is too short to tell: the decoder then says
// what is wrong). Decided on the
// header alone, before anything is decoded. Data without the signature is
// refused too: a file named as a picture that is none.
std::string StackRefusal(Bytes head, uint32_t mostSide);

// How a layer's tone screen reaches the image.
enum class LayerMask {
  none,      // the base, and tones of 16 or more: the layer shows whole
  hidesAll,  // tone 0: a mask black throughout
  screen,    // white where the 4 x 4 screen lets the layer through, black elsewhere
};

struct StackLayer {
  std::string name;  // "Layer 1" is the base, then "Layer 2" upwards
  bool hasAlpha;     // above the base: alpha 0 where a pixel equals the key
  LayerMask mask;
  LayerLayout layout;
};

class LayerStack {
 public:
  // Refuses what StackRefusal refuses, then decodes the whole picture once, so
  // that a broken one is refused before any layer is made, and lists its
  // layers. `data` must outlive the stack. False, with one line in `failure`.
  bool Open(Bytes data, uint32_t mostSide, std::string* failure);

  uint32_t width() const { return geometry_.width; }
  uint32_t height() const { return geometry_.height; }
  // The picture's colour table, or the grey ramp without one.
  const RgbColours& colours() const { return colours_; }
  // Base first. A picture without layers has none: its flattened picture is
  // colour 0 throughout.
  const std::vector<StackLayer>& layers() const { return layers_; }

  // Decodes layer `k`'s own pixels, held (one layer's at a time) for the rows
  // below. False, with the reason, when no memory is left for them.
  bool DecodeLayer(size_t k, std::string* failure);
  // Rows `top` to `top + count - 1` of the decoded layer, top-down, `width()`
  // pixels each: one index a pixel without alpha, index then alpha with it.
  void LayerRows(uint32_t top, uint32_t count, uint8_t* out) const;
  // The same rows of the layer's mask (LayerMask::screen): 255 where the
  // screen lets the layer through, 0 where it hides it.
  void MaskRows(uint32_t top, uint32_t count, uint8_t* out) const;

 private:
  Bytes data_;
  PlaneGeometry geometry_{};
  RgbColours colours_{};
  std::vector<StackLayer> layers_;
  const StackLayer* decoded_ = nullptr;
  LayerPixels pixels_;
};

// The flattened picture shrunk for a file chooser's preview: the longer side
// at most `limit`, each pixel the area average of the picture under it.
struct StackPreview {
  uint32_t pictureWidth = 0;
  uint32_t pictureHeight = 0;
  uint32_t layerCount = 0;  // as the header says; Open refuses more than kMostLayers
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // top row first, 3 bytes a pixel
};

// False, with one line in `failure`, for a picture Open refuses.
bool MakePreview(Bytes data, uint32_t mostSide, uint32_t limit, StackPreview* preview, std::string* failure);

}  // namespace zidiz
