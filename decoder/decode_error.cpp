// Kept apart from the decoder proper so that the plug-in, which reports only
// status codes, does not link the formatting.
#include <cinttypes>
#include <cstdio>

#include "decoder/picture.h"

namespace zidiz {
namespace {

// Only the four per-layer parts get here; the default stands for the picture-wide ones, which
// DescribeError words itself.
const char* LayerPartName(PicturePart part) {
  switch (part) {
    case PicturePart::layerHeader: return "header";
    case PicturePart::layerPalette: return "colour table";
    case PicturePart::pixelPlane: return "pixel plane";
    case PicturePart::maskPlane: return "mask plane";
    default: return "data";
  }
}

}  // namespace

// Returns the length snprintf reports, without the terminator, even when `capacity` cuts the text
// short. A null `text` with capacity 0 thus measures the line, and a buffer one byte longer than
// the result holds all of it.
size_t DescribeError(const DecodeError& error, char* text, size_t capacity) {
  int written = 0;
  switch (error.part) {
    case PicturePart::header:
      written = std::snprintf(text, capacity, "the data is %" PRIu64 " bytes, shorter than the %" PRIu32 "-byte header",
                              error.length, kPictureHeaderSize);
      break;
    case PicturePart::geometry:
      // The count includes the filler columns: width rounded up to a multiple of 4, times height.
      // 65536 by 65536 gives 4294967296, one more than 32 bits hold.
      written = std::snprintf(text, capacity, "a plane of %" PRIu64 " pixels with its slack does not fit in 32 bits",
                              error.needed);
      break;
    case PicturePart::palette:
      written = std::snprintf(text, capacity,
                              "the colour table runs past the end of the data (offset %" PRIu64 " of %" PRIu64 ")",
                              error.needed, error.length);
      break;
    case PicturePart::outputBlock:
      written = std::snprintf(text, capacity, "no memory for a block of %" PRIu64 " bytes", error.needed);
      break;
    case PicturePart::layerHeader:
    case PicturePart::layerPalette:
    case PicturePart::pixelPlane:
    case PicturePart::maskPlane:
      // The offset is where the failed read would have ended: 1024 bytes wanted at 4096 give 5120.
      // Layer 0 is the base.
      written = std::snprintf(text, capacity,
                              "layer %" PRIu32 " %s runs past the end of the data (offset %" PRIu64 " of %" PRIu64 ")",
                              error.layer, LayerPartName(error.part), error.needed, error.length);
      break;
  }
  // A negative result, cast as it is, would become a huge length.
  return written < 0 ? 0 : static_cast<size_t>(written);
}

}  // namespace zidiz
