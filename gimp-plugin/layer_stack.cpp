/*
 * Turns encoded picture data into pieces an indexed, layered image can take, or into one small RGB
 * preview. Both routes first pass the header check and a full decode of the flattened picture, so
 * a refusal comes before any layer is listed or preview made. Open keeps the geometry, colours and
 * layer list; DecodeLayer then fills one shared pixel buffer, from which LayerRows and MaskRows
 * copy bands. Those two read the layer decoded last, so a successful DecodeLayer must come before
 * them.
 */
#include "gimp-plugin/layer_stack.h"

#include <cstring>

#include "decoder/preview.h"

namespace zidiz {
namespace {

std::string SizeText(const PictureHeader& header) {
  return std::to_string(header.width) + " x " + std::to_string(header.height);
}

// The base gets no mask whatever its tone. Above it, tone 0 hides the layer, 1 to 15 screen it,
// and 16 or more show it whole.
LayerMask MaskFor(const LayerLayout& layout) {
  if (layout.index == 0 || layout.header.tone >= kMaxTone) return LayerMask::none;
  return layout.header.tone == 0 ? LayerMask::hidesAll : LayerMask::screen;
}

// Refuses, then decodes the whole picture into `flattened`.
bool DecodeChecked(Bytes data, uint32_t mostSide, HostPicture* flattened, std::string* failure) {
  *failure = StackRefusal(data, mostSide);
  if (!failure->empty()) return false;
  return flattened->Decode(data, failure) == DecodeStatus::ok;
}

}  // namespace

std::string StackRefusal(Bytes head, uint32_t mostSide) {
  if (head.size() >= sizeof kPictureMagic && !HasPictureMagic(head)) return "it does not start with the signature TRN";
  if (head.size() < kPictureHeaderSize) return {};
  const PictureHeader header = ReadPictureHeader(head);
  if (header.width == 0 || header.height == 0) return "the picture has no pixels (" + SizeText(header) + ")";
  if (header.width > mostSide || header.height > mostSide) {
    return "a " + SizeText(header) + " picture is larger than an image can be (at most " +
           std::to_string(mostSide) + " pixels a side)";
  }
  return LayerCountRefusal(header.layerCount);
}

bool LayerStack::Open(Bytes data, uint32_t mostSide, std::string* failure) {
  HostPicture flattened;
  if (!DecodeChecked(data, mostSide, &flattened, failure)) return false;
  std::vector<LayerLayout> layouts;
  if (!ListPictureLayers(data, &layouts, failure)) return false;
  // Members change only from here on, so a refused picture leaves the stack as it was.
  data_ = data;
  geometry_ = flattened.geometry();
  colours_ = flattened.Rgb();
  layers_.clear();
  for (const LayerLayout& layout : layouts) {
    layers_.push_back(StackLayer{LayerName(layout.index), layout.index != 0, MaskFor(layout), layout});
  }
  return true;
}

bool LayerStack::DecodeLayer(size_t k, std::string* failure) {
  // Cleared first, so that after a failure no layer counts as decoded.
  decoded_ = nullptr;
  if (!pixels_.Decode(data_, layers_[k].layout, geometry_, failure)) return false;
  decoded_ = &layers_[k];
  return true;
}

void LayerStack::LayerRows(uint32_t top, uint32_t count, uint8_t* out) const {
  // An alpha layer 300 pixels wide takes 600 bytes a row, a base row 300.
  const size_t rowBytes = size_t{geometry_.width} * (decoded_->hasAlpha ? 2 : 1);
  for (uint32_t y = top; y < top + count; ++y, out += rowBytes) {
    if (decoded_->hasAlpha) {
      pixels_.IndexAlphaRow(y, out);
    } else {
      std::memcpy(out, pixels_.Row(y), rowBytes);
    }
  }
}

void LayerStack::MaskRows(uint32_t top, uint32_t count, uint8_t* out) const {
  const uint32_t level = ScreenLevel(decoded_->layout.header);
  // The screen gets the picture's row number, not the band's, so its pattern runs on unbroken from
  // one band to the next.
  for (uint32_t y = top; y < top + count; ++y, out += geometry_.width) ScreenMaskRow(level, y, geometry_.width, out);
}

bool MakePreview(Bytes data, uint32_t mostSide, uint32_t limit, StackPreview* preview, std::string* failure) {
  HostPicture flattened;
  if (!DecodeChecked(data, mostSide, &flattened, failure)) return false;
  const ImageSize size = ThumbnailSize(flattened.width(), flattened.height(), limit);
  preview->pictureWidth = flattened.width();
  preview->pictureHeight = flattened.height();
  preview->layerCount = ReadPictureHeader(data).layerCount;
  preview->width = size.width;
  preview->height = size.height;
  preview->rgb = AreaAverage(flattened.blocks(), size);
  return true;
}

}  // namespace zidiz
