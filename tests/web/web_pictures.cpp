// Pictures for the viewer page's tests, and the exact reference for hidden
// layers: the same file with those layers cut out, which the decoder then
// flattens as the page must draw it.
//   zidiz_web_pictures DIR                       write the generated pictures into DIR
//   zidiz_web_pictures --without IN OUT K...     write IN without layers K... (0 is the base)
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "decoder/host_view.h"
#include "fileio/file_io.h"
#include "tools/trnwrite/trnwrite.h"

namespace {

using namespace zidiz;
namespace tw = zidiz::trnwrite;

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  OutputFile out;
  std::string error;
  if (out.Open(path, &error) && out.Write(bytes.data(), bytes.size(), &error) && out.Commit(&error)) return true;
  std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
  return false;
}

// Seeded noise of `levels` values from `first` on, one per pixel of the plane.
std::vector<uint8_t> Noise(uint32_t width, uint32_t height, uint32_t seed, uint32_t first, uint32_t levels) {
  std::mt19937 random(seed);
  std::vector<uint8_t> pixels(tw::PlaneSize(width, height));
  for (uint8_t& pixel : pixels) pixel = static_cast<uint8_t>(first + random() % levels);
  return pixels;
}

// Short stretches of one value, so run-length planes hold runs and single pixels.
std::vector<uint8_t> Stretches(uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> pixels(tw::PlaneSize(width, height));
  for (size_t i = 0; i < pixels.size();) {
    const size_t length = 1 + random() % 9;
    const auto value = static_cast<uint8_t>(random() % 6);
    for (size_t k = 0; k < length && i < pixels.size(); ++k, ++i) pixels[i] = value;
  }
  return pixels;
}

tw::LayerDraft Layer(std::vector<uint8_t> pixels, uint32_t key, uint32_t tone, tw::PixelEncoding encoding) {
  return tw::LayerDraft{.key = key, .tone = tone, .pixels = std::move(pixels), .pixelEncoding = encoding};
}

struct Case {
  const char* name;
  tw::PictureDraft draft;
};

// Every kind of layer the page draws: raw and run-length planes, keys that
// match and that match nothing, tones from none to beyond full, masks and
// layer colour tables (never drawn), widths with filler columns, a grey ramp.
std::vector<Case> Cases() {
  constexpr auto raw = tw::PixelEncoding::raw;
  constexpr auto runs = tw::PixelEncoding::runLength;
  std::vector<Case> cases;

  tw::PictureDraft grey{.width = 5, .height = 3};
  grey.layers.push_back(Layer(Noise(5, 3, 1, 0, 256), 256, 16, raw));
  cases.push_back({"grey-single", grey});

  tw::PictureDraft tones{.width = 37, .height = 29, .palette = tw::MakePalette(7)};
  tones.layers.push_back(Layer(Stretches(37, 29, 2), 256, 16, runs));
  const uint32_t levels[] = {1, 4, 8, 11, 15, 16, 0, 23};
  for (uint32_t k = 0; k < 8; ++k) {
    tw::LayerDraft layer = Layer(Stretches(37, 29, 10 + k), k % 3 == 0 ? 256 : k % 6, levels[k], k % 2 ? raw : runs);
    if (k == 2) layer.palette = tw::MakePalette(99);
    if (k == 3 || k == 5) {
      layer.maskBits = Noise(37, 29, 40 + k, 0, 2);
      layer.maskEncoding = k == 3 ? tw::MaskEncoding::packed : tw::MaskEncoding::raw;
    }
    tones.layers.push_back(std::move(layer));
  }
  cases.push_back({"tones-and-keys", tones});

  tw::PictureDraft wide{.width = 301, .height = 7, .palette = tw::MakePalette(3)};
  wide.layers.push_back(Layer(Noise(301, 7, 5, 0, 256), 9, 3, raw));
  wide.layers.push_back(Layer(Noise(301, 7, 6, 0, 4), 0, 16, runs));
  wide.layers.push_back(Layer(Noise(301, 7, 7, 0, 3), 1, 8, raw));
  cases.push_back({"wide-rows", wide});

  // Taller than an OpenRaster thumbnail, and no multiple of its side.
  tw::PictureDraft tall{.width = 5, .height = 263, .palette = tw::MakePalette(8)};
  tall.layers.push_back(Layer(Noise(5, 263, 8, 0, 256), 256, 16, runs));
  tall.layers.push_back(Layer(Noise(5, 263, 9, 0, 3), 2, 6, raw));
  cases.push_back({"tall-rows", tall});

  tw::PictureDraft dot{.width = 1, .height = 1, .palette = tw::MakePalette(4)};
  dot.layers.push_back(Layer({200, 0, 0, 0}, 256, 16, raw));
  dot.layers.push_back(Layer({201, 0, 0, 0}, 256, 16, raw));
  cases.push_back({"one-pixel", dot});

  tw::PictureDraft noLayers{.width = 6, .height = 2, .palette = tw::MakePalette(5)};
  cases.push_back({"no-layers", noLayers});

  tw::PictureDraft empty{.width = 0, .height = 4, .palette = tw::MakePalette(6)};
  empty.layers.push_back(Layer({}, 256, 16, raw));
  empty.layers.push_back(Layer({}, 256, 16, runs));
  cases.push_back({"no-columns", empty});
  return cases;
}

int WriteCases(const std::string& dir) {
  for (const Case& picture : Cases()) {
    if (!Write(dir + "/" + picture.name + ".trn", tw::WritePicture(picture.draft))) return 1;
  }
  return 0;
}

// The picture's header and colour table with the new layer count, then each
// kept layer's bytes as they were: a layer's parts lie between its header's
// start and its end, so the decoder reads the same layers, fewer of them.
int WriteWithout(const std::string& in, const std::string& out, const std::set<uint32_t>& dropped) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadWholeFile(in, &bytes, &error)) {
    std::fprintf(stderr, "%s: %s\n", in.c_str(), error.c_str());
    return 1;
  }
  std::vector<LayerLayout> layers;
  if (ListLayers(Bytes(bytes), &layers, &error) != DecodeStatus::ok || layers.empty()) {
    std::fprintf(stderr, "%s: %s\n", in.c_str(), layers.empty() ? "no layers" : error.c_str());
    return 1;
  }
  std::vector<uint8_t> kept(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(layers[0].headerStart));
  uint32_t count = 0;
  for (const LayerLayout& layer : layers) {
    if (dropped.count(layer.index) != 0) continue;
    kept.insert(kept.end(), bytes.begin() + static_cast<std::ptrdiff_t>(layer.headerStart),
                bytes.begin() + static_cast<std::ptrdiff_t>(layer.end));
    ++count;
  }
  for (uint32_t k = 0; k < 4; ++k) kept[kLayerCountOffset + k] = static_cast<uint8_t>(count >> (8 * k));
  return Write(out, kept) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return WriteCases(argv[1]);
  if (argc >= 4 && std::string(argv[1]) == "--without") {
    std::set<uint32_t> dropped;
    for (int k = 4; k < argc; ++k) dropped.insert(static_cast<uint32_t>(std::strtoul(argv[k], nullptr, 10)));
    return WriteWithout(argv[2], argv[3], dropped);
  }
  std::fputs("usage: zidiz_web_pictures DIR | --without IN.trn OUT.trn K...\n", stderr);
  return 2;
}
