// Writes a small seed corpus for the decode fuzzer into the directory named on
// the command line: pictures that between them use every part of the format.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/trnwrite/trnwrite.h"

namespace {

using namespace zidiz::trnwrite;

std::vector<uint8_t> Pattern(size_t count, unsigned seed) {
  std::vector<uint8_t> pixels(count);
  for (size_t k = 0; k < count; ++k) {
    const size_t phase = (k + seed) / 9;
    pixels[k] = static_cast<uint8_t>(phase % 3 == 0 ? k * 29 + seed : phase % 5);
  }
  return pixels;
}

LayerDraft Layer(uint32_t width, uint32_t height, unsigned seed) {
  LayerDraft layer;
  layer.pixels = Pattern(static_cast<size_t>(PlaneSize(width, height)), seed);
  layer.key = seed % 5;
  layer.tone = seed % 18;
  return layer;
}

bool Save(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::vector<uint8_t>> pictures;

  PictureDraft raw{.width = 5, .height = 3};
  raw.layers = {Layer(5, 3, 1), Layer(5, 3, 2)};
  raw.layers[0].maskBits = std::vector<uint8_t>(24, 1);
  pictures.push_back(WritePicture(raw));

  PictureDraft runs{.width = 13, .height = 6};
  runs.layers = {Layer(13, 6, 3), Layer(13, 6, 4), Layer(13, 6, 5)};
  for (LayerDraft& layer : runs.layers) layer.pixelEncoding = PixelEncoding::runLength;
  runs.layers[1].maskBits = Pattern(96, 6);
  for (uint8_t& bit : *runs.layers[1].maskBits) bit = bit & 1;
  runs.layers[1].maskEncoding = MaskEncoding::packed;
  runs.layers[2].encodedPixels = std::vector<uint8_t>{9, 9, 255, 4};
  pictures.push_back(WritePicture(runs));

  PictureDraft palettes{.width = 4, .height = 2};
  palettes.palette = MakePalette(1);
  palettes.layers = {Layer(4, 2, 7), Layer(4, 2, 8)};
  palettes.layers[1].palette = MakePalette(2);
  palettes.layers[1].headerSize = 40;
  palettes.layers[1].key = 0x100;
  pictures.push_back(WritePicture(palettes));

  PictureDraft empty{.width = 0, .height = 9, .layerCount = 1000};
  empty.layers = {LayerDraft{}};
  empty.layers[0].headerSize = 0;
  empty.trailer = std::vector<uint8_t>(8, 0);
  pictures.push_back(WritePicture(empty));

  for (size_t k = 0; k < pictures.size(); ++k) {
    const std::string path = dir + "/seed" + std::to_string(k) + ".trn";
    if (!Save(path, pictures[k])) {
      std::fprintf(stderr, "%s: cannot write\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
