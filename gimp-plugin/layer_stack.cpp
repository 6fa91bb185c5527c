/*
 * Refuses a picture on its header, decodes it flattened, then serves its layers' pixels and masks
 * by rows. Open must succeed first: it fills the geometry, colours and layer list. DecodeLayer
 * then fills the one shared plane and points `decoded_` at its layer, and LayerRows and MaskRows
 * work from that, so both need a successful DecodeLayer before them. MakePreview shares Open's
 * check and flattened decode but needs no stack.
 */
#include "gimp-plugin/layer_stack.h"

#include <algorithm>
#include <cstring>

#include "decoder/tone.h"
#include "tools/common/thumbnail.h"

namespace zidiz {
namespace {

std::string SizeText(const PictureHeader& header) {
  return std::to_string(header.width) + " x " + std::to_string(header.height);
}

// The index is tested first, so a base layer of tone 0 still shows whole instead of being hidden.
LayerMask MaskFor(const LayerLayout& layout) {
  if (layout.index == 0 || layout.header.tone >= kMaxTone) return LayerMask::none;
  return layout.header.tone == 0 ? LayerMask::hidesAll : LayerMask::screen;
}

// Refuses, then decodes the whole picture into `flattened`.
bool DecodeChecked(Bytes data, uint32_t mostSide, HostPicture* flattened, std::string* failure) {
  *failure = StackRefusal(data, mostSide);
  // `failure` doubles as the verdict: empty text means go on, so whatever it held before the call
  // is lost.
  if (!failure->empty()) return false;
  return flattened->Decode(data, failure) == DecodeStatus::ok;
}

}  // namespace

std::string StackRefusal(Bytes head, uint32_t mostSide) {
  // Judged before the length test below, so a wrong signature is named even in data too short for
  // a header.
  if (head.size() >= sizeof kPictureMagic && !HasPictureMagic(head)) return "it does not start with the signature TRN";
  if (head.size() < kPictureHeaderSize) return {};
  const PictureHeader header = ReadPictureHeader(head);
  if (header.width == 0 || header.height == 0) return "the picture has no pixels (" + SizeText(header) + ")";
  if (header.width > mostSide || header.height > mostSide) {
    return "a " + SizeText(header) + " picture is larger than an image can be (at most " +
           std::to_string(mostSide) + " pixels a side)";
  }
  if (header.layerCount > kStackMostLayers) {
    return std::to_string(header.layerCount) + " layers are too many for an image (at most " +
           std::to_string(kStackMostLayers) + ")";
  }
  return {};
}

bool LayerStack::Open(Bytes data, uint32_t mostSide, std::string* failure) {
  HostPicture flattened;
  if (!DecodeChecked(data, mostSide, &flattened, failure)) return false;
  std::vector<LayerLayout> layouts;
  if (ListLayers(data, &layouts, failure) != DecodeStatus::ok) return false;
  // Members change only after both steps that can fail, so a refused picture leaves them as they
  // were.
  data_ = data;
  geometry_ = flattened.geometry();
  colours_ = flattened.Rgb();
  layers_.clear();
  for (const LayerLayout& layout : layouts) {
    const bool base = layout.index == 0;
    layers_.push_back(StackLayer{"Layer " + std::to_string(layout.index + 1), !base, MaskFor(layout), layout});
  }
  return true;
}

bool LayerStack::DecodeLayer(size_t k, std::string* failure) {
  // Cleared first, so that after a failure no layer counts as decoded. `k` must be below
  // layers().size().
  decoded_ = nullptr;
  if (!plane_.Decode(data_, layers_[k].layout, geometry_, failure)) return false;
  decoded_ = &layers_[k];
  return true;
}

// `out` takes count * width bytes, or twice that with alpha: 2 rows of 5 pixels need 10 or 20.
void LayerStack::LayerRows(uint32_t top, uint32_t count, uint8_t* out) const {
  const uint32_t width = geometry_.width;
  const uint32_t key = decoded_->layout.header.key;  // above 255 it matches no pixel
  for (uint32_t y = top; y < top + count; ++y) {
    const uint8_t* row = plane_.Row(y);
    if (!decoded_->hasAlpha) {
      std::memcpy(out, row, width);
      out += width;
      continue;
    }
    for (uint32_t x = 0; x < width; ++x, out += 2) {
      // The index is kept even where alpha is 0: with key 7, the pixels 7 9 become 7 0 9 255.
      out[0] = row[x];
      out[1] = row[x] == key ? 0 : 0xFF;
    }
  }
}

void LayerStack::MaskRows(uint32_t top, uint32_t count, uint8_t* out) const {
  const uint32_t width = geometry_.width;
  const uint32_t level = std::min(decoded_->layout.header.tone, kMaxTone);
  for (uint32_t y = top; y < top + count; ++y, out += width) {
    // The screen's row for y, from column 0 on; 16 columns at a time keep x & 3 at 0.
    const uint8_t* screen = kToneMasks.rows[level][y & 3];
    // The last copy takes only what is left of the row: width 37 goes as 16, 16 and 5 bytes.
    for (uint32_t x = 0; x < width; x += 16) std::memcpy(out + x, screen, std::min(width - x, 16u));
  }
}

bool MakePreview(Bytes data, uint32_t mostSide, uint32_t limit, StackPreview* preview, std::string* failure) {
  HostPicture flattened;
  if (!DecodeChecked(data, mostSide, &flattened, failure)) return false;
  const ImageSize size = ThumbnailSize(flattened.width(), flattened.height(), limit);
  // Written only once the decode has succeeded, so a false return leaves `*preview` untouched.
  preview->pictureWidth = flattened.width();
  preview->pictureHeight = flattened.height();
  preview->layerCount = ReadPictureHeader(data).layerCount;
  preview->width = size.width;
  preview->height = size.height;
  preview->rgb = AreaAverage(flattened.blocks(), size);
  return true;
}

}  // namespace zidiz
