// Thumbnails of a decoded picture: the longer side shrunk to a limit, each
// thumbnail pixel the average of the picture's area under it. For trnthumb
// and the thumbnail inside an OpenRaster file.
#pragma once

#include <cstdint>
#include <vector>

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

}  // namespace zidiz
