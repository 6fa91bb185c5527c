// makesamples: writes the sample pictures kept in samples/. Integer arithmetic
// only, so every machine writes the same bytes and a test can hold the
// committed files to this program.
//
//   sunset.trn     256 x 192, global colour table, 23 layers: run-length planes,
//                  key transparency, raw and packed masks, a layer colour table,
//                  a long layer header, and a strip of 17 bands at tones 0 to 16
//   rings.trn      101 x 64 (filler columns), one raw layer, global colour table
//   grey-ramp.trn  256 x 32, one raw layer, no colour table: the grey ramp shows
//
// makesamples DIR makes DIR when it is missing. makesamples --large FILE writes a 4096 x 4096 picture for timing the
// decoder and the plug-in, too big to keep: a raw base layer of noise under
// four keyed layers of small blobs at tones 4, 8, 12 and 16, run-length and
// raw by turns, the upper two with a packed and a raw mask.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tools/common/command_line.h"
#include "fileio/file_io.h"
#include "tools/trnwrite/trnwrite.h"

namespace zidiz {
namespace {

namespace tw = trnwrite;

struct Rgb {
  int r, g, b;
};

// A palette built from colour ramps; entries are stored blue, green, red, 0.
class Palette {
 public:
  Palette() : bytes_(1024, 0) {}
  void Set(int index, Rgb c) {
    bytes_[static_cast<size_t>(4 * index + 0)] = static_cast<uint8_t>(c.b);
    bytes_[static_cast<size_t>(4 * index + 1)] = static_cast<uint8_t>(c.g);
    bytes_[static_cast<size_t>(4 * index + 2)] = static_cast<uint8_t>(c.r);
  }
  // Entries first .. first + count - 1 run from `from` to `to`.
  void Ramp(int first, int count, Rgb from, Rgb to) {
    for (int k = 0; k < count; ++k) {
      const int d = count > 1 ? count - 1 : 1;
      Set(first + k, Rgb{from.r + (to.r - from.r) * k / d, from.g + (to.g - from.g) * k / d,
                         from.b + (to.b - from.b) * k / d});
    }
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// One plane addressed with rows counted from the top, stored bottom row first.
class Plane {
 public:
  Plane(int width, int height, uint8_t fill)
      : width_(width), height_(height), stride_((width + 3) & ~3),
        pixels_(static_cast<size_t>(stride_ * height), fill) {}
  void Set(int x, int y, uint8_t value) {
    if (x >= 0 && x < width_ && y >= 0 && y < height_) pixels_[Index(x, y)] = value;
  }
  // Mask bits: set wherever the plane differs from `key`.
  std::vector<uint8_t> Coverage(uint8_t key) const {
    std::vector<uint8_t> bits(pixels_.size());
    for (size_t k = 0; k < bits.size(); ++k) bits[k] = pixels_[k] != key ? 1 : 0;
    return bits;
  }
  const std::vector<uint8_t>& pixels() const { return pixels_; }
  std::vector<uint8_t>& pixels() { return pixels_; }
  size_t Index(int x, int y) const { return static_cast<size_t>((height_ - 1 - y) * stride_ + x); }
  int stride() const { return stride_; }

 private:
  int width_, height_, stride_;
  std::vector<uint8_t> pixels_;
};

// A sine wave of period 1024 and amplitude 1024 from two parabolas.
int Wave(int t) {
  t &= 1023;
  const int half = t & 511;
  const int hump = half * (512 - half) / 64;  // peaks at 1024
  return t < 512 ? hump : -hump;
}

constexpr int kSunsetWidth = 256;
constexpr int kSunsetHeight = 192;
constexpr int kHorizon = 132;  // first row of the sea
constexpr uint8_t kClear = 0;  // the key of every layer above the base

// Palette regions of the sunset picture.
constexpr int kSky = 0;         // 128 entries, top of the sky to the horizon
constexpr int kSun = 128;       // 16, top of the disc to its bottom
constexpr int kFarHills = 144;  // 16, ridge to foot
constexpr int kNearHills = 160;
constexpr int kSea = 176;         // 16, horizon to the bottom
constexpr int kGlitter = 192;     // 16, the sun's reflection
constexpr int kBands = 208;       // 17 hues for the tone bands
constexpr int kGreys = 225;       // the rest

Palette SunsetPalette() {
  Palette p;
  p.Ramp(kSky, 48, {12, 14, 48}, {70, 34, 120});
  p.Ramp(kSky + 48, 48, {70, 34, 120}, {214, 78, 124});
  p.Ramp(kSky + 96, 32, {214, 78, 124}, {255, 168, 84});
  p.Ramp(kSun, 16, {255, 246, 196}, {255, 150, 40});
  p.Ramp(kFarHills, 16, {112, 52, 118}, {66, 30, 88});
  p.Ramp(kNearHills, 16, {44, 18, 58}, {18, 8, 28});
  p.Ramp(kSea, 16, {92, 58, 128}, {12, 20, 62});
  p.Ramp(kGlitter, 16, {255, 214, 130}, {240, 120, 90});
  const Rgb hues[] = {{255, 40, 40}, {255, 120, 30}, {255, 200, 20}, {200, 240, 30}, {90, 230, 60}, {30, 220, 140},
                      {30, 220, 220}, {40, 160, 255}, {60, 90, 255}, {130, 60, 255}};
  // 17 hues spread evenly over the 9 gaps between the 10 above.
  for (int k = 0; k < 17; ++k) {
    const int at = 9 * k;  // in sixteenths of a gap
    const Rgb a = hues[at / 16];
    const Rgb b = hues[at / 16 + (at / 16 < 9 ? 1 : 0)];
    const int f = at % 16;
    p.Set(kBands + k, Rgb{a.r + (b.r - a.r) * f / 16, a.g + (b.g - a.g) * f / 16, a.b + (b.b - a.b) * f / 16});
  }
  p.Ramp(kGreys, 256 - kGreys, {0, 0, 0}, {255, 255, 255});
  return p;
}

uint8_t Entry(int first, int count, int step, int steps) {
  const int k = steps > 1 ? step * (count - 1) / (steps - 1) : 0;
  return static_cast<uint8_t>(first + (k < 0 ? 0 : k >= count ? count - 1 : k));
}

tw::LayerDraft RunLengthLayer(const Plane& plane) {
  tw::LayerDraft layer;
  layer.key = kClear;
  layer.pixels = plane.pixels();
  layer.pixelEncoding = tw::PixelEncoding::runLength;
  return layer;
}

std::vector<uint8_t> Sunset() {
  const int w = kSunsetWidth;
  const int h = kSunsetHeight;
  tw::PictureDraft picture;
  picture.width = w;
  picture.height = h;
  picture.palette = SunsetPalette().bytes();

  // Base: the sky, one colour a row, so the run-length plane is a few runs a row.
  Plane sky(w, h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) sky.Set(x, y, Entry(kSky, 128, y < kHorizon ? y : kHorizon - 1, kHorizon));
  }
  tw::LayerDraft base = RunLengthLayer(sky);
  base.key = 256;
  picture.layers.push_back(base);

  // The sun, half set into the sea, with its own colour table (which the
  // decoder skips) and a longer layer header.
  const int sunX = 150, sunY = 124, sunR = 34;
  Plane sun(w, h, kClear);
  for (int y = sunY - sunR; y <= sunY + sunR; ++y) {
    for (int x = sunX - sunR; x <= sunX + sunR; ++x) {
      const int dx = x - sunX, dy = y - sunY;
      if (dx * dx + dy * dy <= sunR * sunR) sun.Set(x, y, Entry(kSun, 16, y - (sunY - sunR), 2 * sunR + 1));
    }
  }
  tw::LayerDraft sunLayer = RunLengthLayer(sun);
  sunLayer.headerSize = 48;
  sunLayer.palette = tw::MakePalette(1);
  sunLayer.maskBits = sun.Coverage(kClear);
  sunLayer.maskEncoding = tw::MaskEncoding::packed;
  picture.layers.push_back(sunLayer);

  // Two ranges of hills, each shaded from its ridge down to the horizon.
  const auto hills = [&](int colours, int baseRidge, int a1, int p1, int a2, int p2, int phase) {
    Plane plane(w, h, kClear);
    for (int x = 0; x < w; ++x) {
      const int ridge = baseRidge + (a1 * Wave(x * 1024 / p1 + phase) + a2 * Wave(x * 1024 / p2 + 3 * phase)) / 1024;
      for (int y = ridge; y < kHorizon; ++y) plane.Set(x, y, Entry(colours, 16, y - ridge, kHorizon - ridge));
    }
    return plane;
  };
  const Plane far = hills(kFarHills, 100, 14, 150, 6, 47, 200);
  tw::LayerDraft farLayer = RunLengthLayer(far);
  farLayer.maskBits = far.Coverage(kClear);  // raw mask
  picture.layers.push_back(farLayer);
  Plane near = hills(kNearHills, 124, 18, 210, 5, 61, 700);
  for (int y = 0; y < h; ++y) {
    for (int x = 70; x < 200; ++x) near.Set(x, y, kClear);  // a bay in the middle, for the sun
  }
  tw::LayerDraft nearLayer = RunLengthLayer(near);
  nearLayer.maskBits = near.Coverage(kClear);
  nearLayer.maskEncoding = tw::MaskEncoding::packed;
  picture.layers.push_back(nearLayer);

  // The sea over the sun's lower half, with lighter wave streaks.
  Plane sea(w, h, kClear);
  for (int y = kHorizon; y < h; ++y) {
    const uint8_t water = Entry(kSea, 16, y - kHorizon, h - kHorizon);
    for (int x = 0; x < w; ++x) {
      const bool streak = y % 5 == 0 && Wave(x * 1024 / 37 + y * 97) > 500;
      sea.Set(x, y, streak ? static_cast<uint8_t>(water > kSea + 4 ? water - 4 : kSea) : water);
    }
  }
  picture.layers.push_back(RunLengthLayer(sea));

  // The sun's reflection at half tone: a checkerboard over the sea.
  Plane glitter(w, h, kClear);
  for (int y = kHorizon + 1; y < h - 24; y += 2) {
    const int reach = sunR - (y - kHorizon) / 2;
    const int sway = 4 * Wave(y * 80) / 1024;
    for (int x = sunX - reach + sway; x <= sunX + reach + sway; ++x) {
      glitter.Set(x, y, Entry(kGlitter, 16, y - kHorizon, h - 24 - kHorizon));
    }
  }
  tw::LayerDraft glitterLayer = RunLengthLayer(glitter);
  glitterLayer.tone = 8;
  picture.layers.push_back(glitterLayer);

  // 17 bands along the bottom, band k a layer at tone k: from nothing to solid.
  for (uint32_t k = 0; k <= 16; ++k) {
    Plane band(w, h, kClear);
    for (int y = h - 20; y < h - 6; ++y) {
      for (int x = 9 + 14 * static_cast<int>(k); x < 9 + 14 * static_cast<int>(k) + 13; ++x) {
        band.Set(x, y, static_cast<uint8_t>(kBands + k));
      }
    }
    tw::LayerDraft layer = RunLengthLayer(band);
    layer.tone = k;
    layer.maskBits = band.Coverage(kClear);
    layer.maskEncoding = tw::MaskEncoding::packed;
    picture.layers.push_back(layer);
  }
  return tw::WritePicture(picture);
}

std::vector<uint8_t> Rings() {
  const int w = 101, h = 64;
  tw::PictureDraft picture;
  picture.width = w;
  picture.height = h;
  Palette palette;
  const Rgb stops[] = {{20, 30, 90}, {40, 170, 220}, {250, 240, 120}, {240, 80, 60}, {20, 30, 90}};
  for (int k = 0; k < 4; ++k) palette.Ramp(64 * k, 64, stops[k], stops[k + 1]);
  picture.palette = palette.bytes();
  // Filler columns hold 255, which no visible pixel uses.
  Plane plane(w, h, 255);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int dx = x - 38, dy = y - 26, ex = x - 80, ey = y - 50;
      plane.Set(x, y, static_cast<uint8_t>(((dx * dx + dy * dy) / 6 + (ex * ex + ey * ey) / 9) % 255));
    }
  }
  tw::LayerDraft layer;
  layer.pixels = plane.pixels();
  picture.layers.push_back(layer);
  return tw::WritePicture(picture);
}

std::vector<uint8_t> GreyRamp() {
  const int w = 256, h = 32;
  tw::PictureDraft picture;
  picture.width = w;
  picture.height = h;
  Plane plane(w, h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) plane.Set(x, y, static_cast<uint8_t>(x));
  }
  tw::LayerDraft layer;
  layer.pixels = plane.pixels();
  picture.layers.push_back(layer);
  return tw::WritePicture(picture);
}

std::vector<uint8_t> Large() {
  constexpr int kSide = 4096;
  tw::PictureDraft picture;
  picture.width = kSide;
  picture.height = kSide;
  picture.palette = SunsetPalette().bytes();
  uint32_t seed = 1;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  Plane noise(kSide, kSide, 0);
  for (uint8_t& pixel : noise.pixels()) pixel = static_cast<uint8_t>(next());
  tw::LayerDraft base;
  base.pixels = noise.pixels();
  picture.layers.push_back(base);
  for (uint32_t k = 0; k < 4; ++k) {
    // Blobs of 1 to 24 pixels of one colour, every other one the key.
    Plane blobs(kSide, kSide, kClear);
    std::vector<uint8_t>& pixels = blobs.pixels();
    for (size_t i = 0; i < pixels.size();) {
      const size_t end = std::min(pixels.size(), i + 1 + next() % 24);
      const auto value = static_cast<uint8_t>(next() % 2 == 0 ? kClear : next());
      for (; i < end; ++i) pixels[i] = value;
    }
    tw::LayerDraft layer = RunLengthLayer(blobs);
    if (k % 2 == 1) layer.pixelEncoding = tw::PixelEncoding::raw;
    layer.tone = 4 * (k + 1);
    if (k >= 2) {
      layer.maskBits = blobs.Coverage(kClear);
      layer.maskEncoding = k == 2 ? tw::MaskEncoding::packed : tw::MaskEncoding::raw;
    }
    picture.layers.push_back(layer);
  }
  return tw::WritePicture(picture);
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  OutputFile out;
  std::string error;
  if (!out.Open(path, &error) || !out.Write(bytes.data(), bytes.size(), &error) || !out.Commit(&error)) {
    std::fprintf(stderr, "%s: cannot write: %s\n", ShownName(path).c_str(), error.c_str());
    return false;
  }
  std::printf("%s\n", ShownName(path).c_str());
  return true;
}

constexpr const char* kUsage =
    "usage: makesamples DIR         write the samples into DIR (made when missing)\n"
    "       makesamples --large FILE  write the 4096 x 4096 picture for timing\n"
    "       makesamples --help | --version\n";

int Main(int argc, char** argv) {
  SetUpProcess();
  std::optional<std::string> large;
  CommandLine line("makesamples", kUsage);
  line.Text("--large", "a file", &large);
  if (const std::optional<int> done = line.Parse(argc, argv)) return *done;
  const std::vector<std::string>& operands = line.operands();
  if (large && !operands.empty()) return line.UsageError("--large writes one file: give no directory");
  if (large) return Write(*large, Large()) ? 0 : 1;
  if (operands.size() != 1) return line.UsageError("give one directory");
  const std::string& directory = operands[0];
  std::error_code made;
  std::filesystem::create_directories(directory, made);
  if (made) {
    std::fprintf(stderr, "%s: cannot make the directory: %s\n", ShownName(directory).c_str(), made.message().c_str());
    return 1;
  }
  const struct {
    const char* name;
    std::vector<uint8_t> (*make)();
  } samples[] = {{"sunset.trn", Sunset}, {"rings.trn", Rings}, {"grey-ramp.trn", GreyRamp}};
  for (const auto& sample : samples) {
    if (!Write(directory + "/" + sample.name, sample.make())) return 1;
  }
  return 0;
}

}  // namespace
}  // namespace zidiz

int main(int argc, char** argv) { return zidiz::FinishStandardOutput("makesamples", zidiz::Main(argc, argv)); }
