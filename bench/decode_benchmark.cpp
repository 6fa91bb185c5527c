// Decode throughput on 4096 x 4096 pictures, each case also as a ratio to
// memcpy of the same number of bytes, measured in the same run, and each with
// every set of plane kernels the processor runs (CASE/SET). Layered cases
// count every layer's plane (the work is per layer), so their ratio is what
// one layer costs against one memcpy of the plane. The picture of many empty
// layers is measured against one memcpy of its data.
//
// The CASE/AgainstLiteral/SET cases time the literal decoder of the tests on
// the same picture in the same run instead (x_literal: how many times faster
// the decoder is). Pictures named on the command line get both cases, with
// memcpy of their pixel block:
//   decode_benchmark [PICTURE.trn...] [--benchmark_... flags]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "decoder/picture.h"
#include "decoder/plane_kernels.h"
#include "tests/reference_decoder/reference_decoder.h"
#include "fileio/file_io.h"
#include "tools/trnwrite/trnwrite.h"

namespace {

using zidiz::trnwrite::LayerDraft;
using zidiz::trnwrite::MaskEncoding;
using zidiz::trnwrite::PictureDraft;
using zidiz::trnwrite::PixelEncoding;

constexpr uint32_t kSide = 4096;
constexpr uint32_t kPlane = kSide * kSide;

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Hands out two blocks made once, so the figures are the decoder's and not
// the first touch of fresh pages (memcpy is measured into warm memory too).
struct ReusedBlocks {
  std::vector<uint8_t> info = std::vector<uint8_t>(zidiz::kInfoBlockSize);
  std::vector<uint8_t> pixels;
  int handedOut = 0;
};

void* HandOut(uint32_t size, void* context) {
  auto* blocks = static_cast<ReusedBlocks*>(context);
  std::vector<uint8_t>& block = blocks->handedOut++ % 2 == 0 ? blocks->info : blocks->pixels;
  if (block.size() < size) block.resize(size);
  return block.data();
}

void Keep(void*, void*) {}

std::vector<uint8_t> Noise(uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> pixels(kPlane);
  for (auto& pixel : pixels) pixel = static_cast<uint8_t>(random());
  return pixels;
}

// Bands of one colour, 255 pixels each: run tokens of the longest kind.
std::vector<uint8_t> LongRuns(uint32_t seed) {
  std::vector<uint8_t> pixels(kPlane);
  for (uint32_t i = 0; i < kPlane; ++i) pixels[i] = static_cast<uint8_t>(seed + i / 255);
  return pixels;
}

// Blobs of a few pixels with stretches of the key between them, as in a drawn overlay.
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

// A drawing's stroke layer: blobs of 1 to 32 pixels of one colour, a third of
// them the key, so a token stands for about 17 pixels.
std::vector<uint8_t> Blobs(uint32_t seed, uint8_t key) {
  std::mt19937 random(seed);
  std::vector<uint8_t> pixels(kPlane);
  for (uint32_t i = 0; i < kPlane;) {
    const uint32_t length = 1 + static_cast<uint32_t>(random() % 32);
    const uint8_t value = random() % 3 == 0 ? key : static_cast<uint8_t>(1 + random() % 255);
    for (uint32_t k = 0; k < length && i < kPlane; ++k, ++i) pixels[i] = value;
  }
  return pixels;
}

// A sparse ink layer: stretches of 50 to 1049 pixels of the key between
// strokes of 2 to 12 pixels of one colour.
std::vector<uint8_t> Strokes(uint32_t seed, uint8_t key) {
  std::mt19937 random(seed);
  std::vector<uint8_t> pixels(kPlane, key);
  for (uint32_t i = 50 + static_cast<uint32_t>(random() % 1000); i < kPlane;) {
    const uint32_t length = 2 + static_cast<uint32_t>(random() % 11);
    const auto value = static_cast<uint8_t>(1 + random() % 255);
    for (uint32_t k = 0; k < length && i < kPlane; ++k, ++i) pixels[i] = value;
    i += 50 + static_cast<uint32_t>(random() % 1000);
  }
  return pixels;
}

// A flat-shaded base: runs of 2 to 8 pixels.
std::vector<uint8_t> ShortRuns(uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> pixels(kPlane);
  for (uint32_t i = 0; i < kPlane;) {
    const uint32_t length = 2 + static_cast<uint32_t>(random() % 7);
    const auto value = static_cast<uint8_t>(random());
    for (uint32_t k = 0; k < length && i < kPlane; ++k, ++i) pixels[i] = value;
  }
  return pixels;
}

LayerDraft Layer(std::vector<uint8_t> pixels, PixelEncoding encoding, uint32_t key = 256, uint32_t tone = 16) {
  LayerDraft layer;
  layer.pixels = std::move(pixels);
  layer.pixelEncoding = encoding;
  layer.key = key;
  layer.tone = tone;
  return layer;
}

std::vector<uint8_t> Picture(std::vector<LayerDraft> layers) {
  PictureDraft draft;
  draft.width = kSide;
  draft.height = kSide;
  draft.palette = zidiz::trnwrite::MakePalette(1);
  draft.layers = std::move(layers);
  return zidiz::trnwrite::WritePicture(draft);
}

std::vector<uint8_t> KeyedLayers(PixelEncoding encoding) {
  std::vector<LayerDraft> layers{Layer(Noise(1), encoding)};
  const uint32_t tones[] = {4, 8, 12};
  for (uint32_t k = 0; k < 3; ++k) layers.push_back(Layer(Overlay(10 + k, 0), encoding, 0, tones[k]));
  return Picture(std::move(layers));
}

std::vector<uint8_t> MaskedLayers() {
  std::vector<uint8_t> mask(kPlane);
  for (uint32_t i = 0; i < kPlane; ++i) mask[i] = (i / 4096 / 64 + i / 96) % 3 == 0;
  std::vector<LayerDraft> layers;
  for (uint32_t k = 0; k < 4; ++k) {
    LayerDraft layer = Layer(Overlay(20 + k, 0), PixelEncoding::raw, k == 0 ? 256 : 0, k == 0 ? 16 : 8);
    layer.maskBits = mask;
    layer.maskEncoding = MaskEncoding::packed;
    layers.push_back(std::move(layer));
  }
  return Picture(std::move(layers));
}

// A raw base under four run-length blob layers at tones 4, 8, 12 and 16,
// keyed on 0; with packed masks, each mask marks the pixels that are not the key.
std::vector<uint8_t> BlobLayers(bool packedMasks) {
  std::vector<LayerDraft> layers{Layer(Noise(1), PixelEncoding::raw)};
  for (uint32_t k = 0; k < 4; ++k) {
    LayerDraft layer = Layer(Blobs(30 + k, 0), PixelEncoding::runLength, 0, 4 + 4 * k);
    if (packedMasks) {
      std::vector<uint8_t> mask(kPlane);
      for (uint32_t i = 0; i < kPlane; ++i) mask[i] = layer.pixels[i] != 0;
      layer.maskBits = std::move(mask);
      layer.maskEncoding = MaskEncoding::packed;
    }
    layers.push_back(std::move(layer));
  }
  return Picture(std::move(layers));
}

// A raw base under four sparse run-length ink layers keyed on 0, at tones 16, 16, 8 and 12.
std::vector<uint8_t> StrokeLayers() {
  std::vector<LayerDraft> layers{Layer(Noise(1), PixelEncoding::raw)};
  const uint32_t tones[] = {16, 16, 8, 12};
  for (uint32_t k = 0; k < 4; ++k) layers.push_back(Layer(Strokes(40 + k, 0), PixelEncoding::runLength, 0, tones[k]));
  return Picture(std::move(layers));
}

// kPlane bytes of 4-byte layers on a picture of width 0: each header says it
// is 4 bytes long and has flags, key and tone 4 (the next headers' words), and
// every plane is empty. The last layer's fields need 12 bytes after it.
std::vector<uint8_t> ManyEmptyLayers() {
  constexpr uint32_t kLayers = kPlane / 4 - 4;
  PictureDraft draft;
  draft.height = kSide;
  draft.layerCount = kLayers;
  std::vector<uint8_t> picture = zidiz::trnwrite::WritePicture(draft);
  picture.resize(picture.size() + 4 * (uint64_t{kLayers} + 3), 0);
  for (size_t at = zidiz::kPictureHeaderSize; at < picture.size(); at += 4) picture[at] = 4;
  return picture;
}

bool DecodeOnce(benchmark::State& state, const std::vector<uint8_t>& picture, const zidiz::BlockAllocator& allocator) {
  zidiz::DecodedPicture decoded{};
  if (zidiz::DecodePicture(picture, allocator, &decoded) != zidiz::DecodeStatus::ok) {
    state.SkipWithError("decode failed");
    return false;
  }
  benchmark::DoNotOptimize(decoded.pixels);
  benchmark::ClobberMemory();
  return true;
}

// Each iteration also times memcpy of `bytes` (`copies` times), paused out of
// the decode's own figures, so the ratio compares the two under the same load.
void Decode(benchmark::State& state, const std::vector<uint8_t>& picture, uint32_t copies, size_t bytes = kPlane) {
  ReusedBlocks blocks;
  const zidiz::BlockAllocator allocator{HandOut, Keep, &blocks};
  // Buffers of its own, so that memcpy does not read what the decode just wrote.
  std::vector<uint8_t> from(bytes);
  std::mt19937 random(7);
  for (auto& byte : from) byte = static_cast<uint8_t>(random());
  std::vector<uint8_t> to(bytes);
  double decodeSeconds = 0;
  double memcpySeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!DecodeOnce(state, picture, allocator)) return;
    decodeSeconds += Since(start);
    state.PauseTiming();
    start = std::chrono::steady_clock::now();
    for (uint32_t k = 0; k < copies; ++k) {
      std::memcpy(to.data(), from.data(), bytes);
      benchmark::ClobberMemory();
    }
    memcpySeconds += Since(start);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(uint64_t{bytes} * copies * static_cast<uint64_t>(state.iterations())));
  state.counters["x_memcpy"] = memcpySeconds / decodeSeconds;
}

// The same picture through the literal decoder, paused out of the figures.
void AgainstLiteral(benchmark::State& state, const std::vector<uint8_t>& picture) {
  ReusedBlocks blocks;
  const zidiz::BlockAllocator allocator{HandOut, Keep, &blocks};
  double decodeSeconds = 0;
  double literalSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!DecodeOnce(state, picture, allocator)) return;
    decodeSeconds += Since(start);
    state.PauseTiming();
    start = std::chrono::steady_clock::now();
    const zidiz::testing::ReferenceResult literal = zidiz::testing::ReferenceDecode(picture);
    benchmark::DoNotOptimize(literal.pixels.data());
    literalSeconds += Since(start);
    state.ResumeTiming();
  }
  state.counters["x_literal"] = literalSeconds / decodeSeconds;
}

std::vector<uint8_t> ReadPicture(const char* path) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!zidiz::ReadWholeFile(path, &bytes, &error)) {
    std::fprintf(stderr, "%s: %s\n", path, error.c_str());
    std::exit(2);
  }
  return bytes;
}

using Make = std::vector<uint8_t> (*)();

const std::vector<uint8_t>& Built(Make make) {
  static std::map<Make, std::vector<uint8_t>> built;
  auto it = built.find(make);
  if (it == built.end()) it = built.emplace(make, make()).first;
  return it->second;
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> from = Noise(7), to(kPlane);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kPlane);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(kPlane) * state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  // Picture files come first; the rest are the benchmark's own flags.
  static std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  int first = 1;
  for (; first < argc && argv[first][0] != '-'; ++first) files.emplace_back(argv[first], ReadPicture(argv[first]));
  argv[first - 1] = argv[0];
  argc -= first - 1;
  argv += first - 1;
  // Each case's picture is built when the case first runs, so a filtered run
  // builds only the pictures it times.
  struct Case {
    const char* name;
    Make make;
    uint32_t copies;  // planes of memcpy the decode is compared with
    bool againstLiteral;
  };
  static const Case cases[] = {
      {"RawBase", [] { return Picture({Layer(Noise(1), PixelEncoding::raw)}); }, 1, false},
      {"RunLengthBaseLongRuns", [] { return Picture({Layer(LongRuns(1), PixelEncoding::runLength)}); }, 1, false},
      {"RunLengthBaseNoisy", [] { return Picture({Layer(Noise(1), PixelEncoding::runLength)}); }, 1, false},
      {"FourRawLayersKeyedToned", [] { return KeyedLayers(PixelEncoding::raw); }, 4, false},
      {"FourRunLengthLayersKeyedToned", [] { return KeyedLayers(PixelEncoding::runLength); }, 4, true},
      {"FourRawLayersPackedMasks", MaskedLayers, 4, false},
      {"RunLengthBaseShortRuns", [] { return Picture({Layer(ShortRuns(1), PixelEncoding::runLength)}); }, 1, false},
      {"FourRunLengthBlobLayers", [] { return BlobLayers(false); }, 5, true},
      {"FourRunLengthBlobLayersPackedMasks", [] { return BlobLayers(true); }, 5, true},
      {"FourSparseRunLengthInkLayers", StrokeLayers, 5, false},
      {"FourMillionEmptyLayers", ManyEmptyLayers, 1, false}};
  benchmark::RegisterBenchmark("Memcpy16MiB", BM_Memcpy)->Unit(benchmark::kMillisecond);
  // Each case with each set, side by side, so that their figures come under the same load.
  const std::vector<const zidiz::PlaneKernels*> sets = zidiz::RunnablePlaneKernels();
  const auto each = [&sets](const std::string& name, auto run) {
    for (const zidiz::PlaneKernels* kernels : sets) {
      benchmark::RegisterBenchmark((name + "/" + kernels->name).c_str(), [kernels, run](benchmark::State& s) {
        zidiz::UsePlaneKernels(kernels);
        run(s);
      })->Unit(benchmark::kMillisecond);
    }
  };
  for (const Case& c : cases) each(c.name, [&c](benchmark::State& s) { Decode(s, Built(c.make), c.copies); });
  for (const Case& c : cases) {
    if (c.againstLiteral) each(std::string(c.name) + "/AgainstLiteral", [&c](benchmark::State& s) { AgainstLiteral(s, Built(c.make)); });
  }
  for (const auto& [path, picture] : files) {
    const zidiz::PictureHeader header = zidiz::ReadPictureHeader(picture);
    zidiz::PlaneGeometry geometry{};
    if (picture.size() < zidiz::kPictureHeaderSize || !zidiz::ComputePlaneGeometry(header.width, header.height, &geometry)) {
      std::fprintf(stderr, "%s: not a picture this benchmark can decode\n", path.c_str());
      return 2;
    }
    const std::vector<uint8_t>& bytes = picture;
    each(path, [&bytes, geometry](benchmark::State& s) { Decode(s, bytes, 1, geometry.planeSize); });
    each(path + "/AgainstLiteral", [&bytes](benchmark::State& s) { AgainstLiteral(s, bytes); });
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
