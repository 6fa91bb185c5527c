#include "decoder/preview.h"

#include <algorithm>

#include "decoder/host_view.h"

namespace zidiz {
namespace {

// One picture pixel's share of one thumbnail pixel along one axis.
struct Share {
  uint32_t source;
  uint64_t weight;
};

// Along an axis of `from` picture pixels shrunk to `to` thumbnail pixels,
// measured in units where a picture pixel is `to` long and a thumbnail pixel
// `from` long: thumbnail pixel o covers [o * from, (o + 1) * from), and each
// picture pixel it overlaps takes the overlap as its weight. The weights of
// one thumbnail pixel add up to `from`. `first[o]` indexes o's first share.
void AxisShares(uint32_t from, uint32_t to, std::vector<Share>* shares, std::vector<size_t>* first) {
  for (uint32_t o = 0; o < to; ++o) {
    first->push_back(shares->size());
    const uint64_t begin = uint64_t{o} * from;
    const uint64_t end = begin + from;
    for (uint64_t i = begin / to; i * to < end; ++i) {
      const uint64_t overlap = std::min(end, (i + 1) * to) - std::max(begin, i * to);
      shares->push_back(Share{static_cast<uint32_t>(i), overlap});
    }
  }
  first->push_back(shares->size());
}

}  // namespace

ImageSize ThumbnailSize(uint32_t width, uint32_t height, uint32_t limit) {
  const uint32_t longer = std::max(width, height);
  if (longer <= limit) return ImageSize{width, height};
  const auto scale = [&](uint32_t side) {
    const uint64_t scaled = (uint64_t{side} * limit + longer / 2) / longer;
    return static_cast<uint32_t>(std::max<uint64_t>(scaled, 1));
  };
  return width >= height ? ImageSize{limit, scale(height)} : ImageSize{scale(width), limit};
}

std::vector<uint8_t> AreaAverage(uint32_t width, uint32_t height, const RgbColours& colours,
                                 const IndexRowSource& row, ImageSize size) {
  std::vector<Share> columns, rows;
  std::vector<size_t> firstColumn, firstRow;
  AxisShares(width, size.width, &columns, &firstColumn);
  AxisShares(height, size.height, &rows, &firstRow);
  const uint64_t total = uint64_t{width} * height;  // the weight of every thumbnail pixel
  std::vector<uint8_t> thumbnail(size_t{size.width} * size.height * 3);
  // A side of 0 leaves nothing to average (and no divisor): the preview stays black.
  if (total == 0) return thumbnail;
  std::vector<uint64_t> sums(size_t{size.width} * 3);
  for (uint32_t y = 0; y < size.height; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    for (size_t r = firstRow[y]; r < firstRow[y + 1]; ++r) {
      const uint8_t* indices = row(rows[r].source);
      for (uint32_t x = 0; x < size.width; ++x) {
        uint64_t* sum = &sums[size_t{x} * 3];
        for (size_t c = firstColumn[x]; c < firstColumn[x + 1]; ++c) {
          const uint64_t weight = rows[r].weight * columns[c].weight;
          const uint8_t* colour = &colours[3 * size_t{indices[columns[c].source]}];
          sum[0] += weight * colour[0];
          sum[1] += weight * colour[1];
          sum[2] += weight * colour[2];
        }
      }
    }
    uint8_t* out = &thumbnail[size_t{y} * size.width * 3];
    for (size_t k = 0; k < sums.size(); ++k) out[k] = static_cast<uint8_t>((sums[k] + total / 2) / total);
  }
  return thumbnail;
}

std::vector<uint8_t> AreaAverage(const DecodedPicture& picture, ImageSize size) {
  const auto row = [&](uint32_t y) { return TopDownRow(picture.pixels, picture.geometry, y); };
  return AreaAverage(picture.geometry.width, picture.geometry.height, ColoursAsRgb(picture), row, size);
}

}  // namespace zidiz
