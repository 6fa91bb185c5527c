// A picture shrunk for a thumbnail or a preview: the longer side shrunk to a
// limit, each pixel the average of the picture's area under it. For trnthumb,
// the thumbnail inside an OpenRaster file (trnconv's and the page's) and the
// GIMP plug-in's preview.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "decoder/host_view.h"
#include "decoder/picture.h"

namespace zidiz {

struct ImageSize {
  uint32_t width;
  uint32_t height;
};

// The longer side becomes `limit`, the shorter one keeps the proportion
// (rounded, at least 1); a picture within the limit keeps its size.
ImageSize ThumbnailSize(uint32_t width, uint32_t height, uint32_t limit);

// The thumbnail's RGB rows, top row first: each pixel the rounded mean of the
// colours under it, weighted by area.
std::vector<uint8_t> AreaAverage(const DecodedPicture& picture, ImageSize size);

// The same from rows of colour indices: `row(y)` gives picture row `y` (from
// the top) of `width` indices, asked for in rising order, a row possibly
// twice in a row; the pointer need last only until the next call.
using IndexRowSource = std::function<const uint8_t*(uint32_t y)>;
std::vector<uint8_t> AreaAverage(uint32_t width, uint32_t height, const RgbColours& colours,
                                 const IndexRowSource& row, ImageSize size);

}  // namespace zidiz
