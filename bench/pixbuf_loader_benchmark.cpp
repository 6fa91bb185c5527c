// The gdk-pixbuf loader on 4096 x 4096 pictures against DecodePicture alone,
// measured in the same iterations: the ratio x_decode is what a GTK program
// pays for the buffering, the RGB expansion and the pixbuf on top of the
// decode. Both get fresh blocks each time, as a program opening a picture does.
#include <benchmark/benchmark.h>
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include "decoder/picture.h"
#include "tools/trnwrite/trnwrite.h"

namespace {

using zidiz::trnwrite::LayerDraft;
using zidiz::trnwrite::PixelEncoding;

constexpr uint32_t kSide = 4096;
constexpr uint32_t kPlane = kSide * kSide;
// gdk-pixbuf reads files and streams in chunks of this size.
constexpr size_t kChunk = 65536;

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<uint8_t> Noise(uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> pixels(kPlane);
  for (auto& pixel : pixels) pixel = static_cast<uint8_t>(random());
  return pixels;
}

// Blobs of a few pixels with stretches of the key between them.
std::vector<uint8_t> Overlay(uint32_t seed, uint8_t key) {
  std::mt19937 random(seed);
  std::vector<uint8_t> pixels(kPlane, key);
  for (uint32_t i = 0; i < kPlane;) {
    const uint32_t length = 1 + static_cast<uint32_t>(random() % 24);
    const uint8_t value = static_cast<uint8_t>(random() % 2 == 0 ? key : random());
    for (uint32_t k = 0; k < length && i < kPlane; ++k, ++i) pixels[i] = value;
  }
  return pixels;
}

std::vector<uint8_t> Picture(std::vector<LayerDraft> layers) {
  zidiz::trnwrite::PictureDraft draft{.width = kSide, .height = kSide, .palette = zidiz::trnwrite::MakePalette(1)};
  draft.layers = std::move(layers);
  return zidiz::trnwrite::WritePicture(draft);
}

std::vector<uint8_t> RawBase() { return Picture({{.pixels = Noise(1)}}); }

std::vector<uint8_t> FourRunLengthLayersKeyedToned() {
  std::vector<LayerDraft> layers{{.pixels = Noise(1), .pixelEncoding = PixelEncoding::runLength}};
  const uint32_t tones[] = {4, 8, 12};
  for (uint32_t k = 0; k < 3; ++k) {
    layers.push_back({.key = 0, .tone = tones[k], .pixels = Overlay(10 + k, 0), .pixelEncoding = PixelEncoding::runLength});
  }
  return Picture(std::move(layers));
}

void* Allocate(uint32_t size, void*) { return std::malloc(size); }
void Release(void* block, void*) { std::free(block); }

bool LoadThroughLoader(const std::vector<uint8_t>& picture) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("tarnelia", nullptr);
  if (loader == nullptr) return false;
  bool loaded = true;
  for (size_t offset = 0; offset < picture.size() && loaded; offset += kChunk) {
    loaded = gdk_pixbuf_loader_write(loader, picture.data() + offset, std::min(kChunk, picture.size() - offset), nullptr);
  }
  loaded = gdk_pixbuf_loader_close(loader, nullptr) && loaded && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
  if (loaded) benchmark::DoNotOptimize(gdk_pixbuf_read_pixels(gdk_pixbuf_loader_get_pixbuf(loader)));
  g_object_unref(loader);
  return loaded;
}

bool DecodeAlone(const std::vector<uint8_t>& picture) {
  zidiz::DecodedPicture decoded{};
  if (zidiz::DecodePicture(picture, zidiz::BlockAllocator{Allocate, Release, nullptr}, &decoded) !=
      zidiz::DecodeStatus::ok) {
    return false;
  }
  benchmark::DoNotOptimize(decoded.pixels);
  benchmark::ClobberMemory();
  std::free(decoded.info);
  std::free(decoded.pixels);
  return true;
}

// Each iteration times the loader and then, paused out of the loader's own
// figures, DecodePicture alone on the same picture.
void LoaderAgainstDecode(benchmark::State& state, const std::vector<uint8_t>& picture) {
  double loaderSeconds = 0;
  double decodeSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!LoadThroughLoader(picture)) {
      state.SkipWithError("the loader failed");
      return;
    }
    loaderSeconds += Since(start);
    state.PauseTiming();
    start = std::chrono::steady_clock::now();
    if (!DecodeAlone(picture)) {
      state.SkipWithError("the decode failed");
      return;
    }
    decodeSeconds += Since(start);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(uint64_t{kPlane} * static_cast<uint64_t>(state.iterations())));
  state.counters["x_decode"] = loaderSeconds / decodeSeconds;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("GDK_PIXBUF_MODULE_FILE", LOADERS_CACHE, 1);
  static const auto rawBase = RawBase();
  static const auto runLayers = FourRunLengthLayersKeyedToned();
  benchmark::RegisterBenchmark("LoaderRawBase", [](benchmark::State& s) { LoaderAgainstDecode(s, rawBase); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("LoaderFourRunLengthLayersKeyedToned",
                               [](benchmark::State& s) { LoaderAgainstDecode(s, runLayers); })
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
