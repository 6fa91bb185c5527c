// trnthumb: the thumbnailer that file managers run for Tarnelia pictures. It
// decodes the picture and writes an RGB PNG whose longer side is at most SIZE,
// each thumbnail pixel the average of the picture's area under it. It loads
// no plug-ins, so it runs in the desktop's thumbnailer sandbox.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/picture.h"
#include "tools/common/file_io.h"
#include "tools/common/png_file.h"

namespace zidiz {
namespace {

constexpr const char* kUsage =
    "usage: trnthumb -s SIZE IN.trn OUT.png\n"
    "Writes a PNG of IN.trn whose longer side is at most SIZE pixels (1 to 65535);\n"
    "a smaller picture keeps its size.\n"
    "Exit status: 0 done, 1 the picture or the output failed, 2 usage error.\n";

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr unsigned long kLargestSize = 65535;

int UsageError(const std::string& what) {
  std::fprintf(stderr, "trnthumb: %s\n%s", what.c_str(), kUsage);
  return kExitUsage;
}

int Failure(const std::string& file, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", file.c_str(), what.c_str());
  return kExitFailed;
}

struct Size {
  uint32_t width;
  uint32_t height;
};

// The longer side becomes `limit`, the shorter one keeps the proportion
// (rounded, at least 1); a picture within the limit keeps its size.
Size ThumbnailSize(uint32_t width, uint32_t height, uint32_t limit) {
  const uint32_t longer = std::max(width, height);
  if (longer <= limit) return Size{width, height};
  const auto scale = [&](uint32_t side) {
    const uint64_t scaled = (uint64_t{side} * limit + longer / 2) / longer;
    return static_cast<uint32_t>(std::max<uint64_t>(scaled, 1));
  };
  return width >= height ? Size{limit, scale(height)} : Size{scale(width), limit};
}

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

// The thumbnail's RGB rows, top row first: each pixel the rounded mean of the
// colours under it, weighted by area.
std::vector<uint8_t> AreaAverage(const DecodedPicture& picture, Size size) {
  const PlaneGeometry& geometry = picture.geometry;
  const uint8_t* colours = picture.info + kBitmapHeaderSize;  // blue, green, red, reserved
  std::vector<Share> columns, rows;
  std::vector<size_t> firstColumn, firstRow;
  AxisShares(geometry.width, size.width, &columns, &firstColumn);
  AxisShares(geometry.height, size.height, &rows, &firstRow);
  const uint64_t total = uint64_t{geometry.width} * geometry.height;  // the weight of every thumbnail pixel
  std::vector<uint8_t> thumbnail(size_t{size.width} * size.height * 3);
  std::vector<uint64_t> sums(size_t{size.width} * 3);
  for (uint32_t y = 0; y < size.height; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    for (size_t r = firstRow[y]; r < firstRow[y + 1]; ++r) {
      // Picture row rows[r].source from the top; the plane stores the bottom row first.
      const uint8_t* indices = picture.pixels + size_t{geometry.height - 1 - rows[r].source} * geometry.stride;
      for (uint32_t x = 0; x < size.width; ++x) {
        uint64_t* sum = &sums[size_t{x} * 3];
        for (size_t c = firstColumn[x]; c < firstColumn[x + 1]; ++c) {
          const uint64_t weight = rows[r].weight * columns[c].weight;
          const uint8_t* colour = colours + 4 * size_t{indices[columns[c].source]};
          sum[0] += weight * colour[2];
          sum[1] += weight * colour[1];
          sum[2] += weight * colour[0];
        }
      }
    }
    uint8_t* out = &thumbnail[size_t{y} * size.width * 3];
    for (size_t k = 0; k < sums.size(); ++k) out[k] = static_cast<uint8_t>((sums[k] + total / 2) / total);
  }
  return thumbnail;
}

void* AllocateBlock(uint32_t size, void*) { return std::malloc(size); }
void ReleaseBlock(void* block, void*) { std::free(block); }

struct DecodedBlocks {
  DecodedPicture picture{};
  ~DecodedBlocks() {
    std::free(picture.info);
    std::free(picture.pixels);
  }
};

int MakeThumbnail(uint32_t limit, const std::string& input, const std::string& output) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadWholeFile(input, &bytes, &error)) return Failure(input, error);
  if (!HasPictureMagic(bytes)) return Failure(input, "not a Tarnelia picture");
  DecodedBlocks blocks;
  DecodeError detail;
  const DecodeStatus status = DecodePicture(bytes, BlockAllocator{AllocateBlock, ReleaseBlock, nullptr},
                                            &blocks.picture, &detail);
  if (status != DecodeStatus::ok) {
    std::string text(DescribeError(detail, nullptr, 0) + 1, '\0');
    text.resize(DescribeError(detail, text.data(), text.size()));
    return Failure(input, std::string(StatusText(status)) + ": " + text);
  }
  const PlaneGeometry& geometry = blocks.picture.geometry;
  if (!FitsPng(geometry.width, geometry.height, &error)) return Failure(input, error);
  const Size size = ThumbnailSize(geometry.width, geometry.height, limit);
  const std::vector<uint8_t> thumbnail = AreaAverage(blocks.picture, size);
  OutputFile file;
  if (!file.Open(output, &error) || !WriteRgbPng(file.stream(), thumbnail.data(), size.width, size.height, &error) ||
      !file.Commit(&error)) {
    return Failure(output, error);
  }
  return 0;
}

}  // namespace
}  // namespace zidiz

int main(int argc, char** argv) {
  using zidiz::UsageError;
  if (argc != 5 || std::strcmp(argv[1], "-s") != 0) return UsageError("expected -s SIZE IN.trn OUT.png");
  char* end = nullptr;
  const unsigned long size = std::strtoul(argv[2], &end, 10);
  if (argv[2][0] < '0' || argv[2][0] > '9' || *end != '\0' || size < 1 || size > zidiz::kLargestSize) {
    return UsageError(std::string("SIZE must be a number from 1 to 65535, not '") + argv[2] + "'");
  }
  try {
    return zidiz::MakeThumbnail(static_cast<uint32_t>(size), argv[3], argv[4]);
  } catch (const std::bad_alloc&) {
    return zidiz::Failure(argv[3], "out of memory");
  }
}
