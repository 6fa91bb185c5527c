// make_seeds: writes the fuzz targets' committed inputs (tests keep them equal
// to what this program writes).
//   make_seeds corpus DIR       seed pictures that between them use every part of the format
//   make_seeds regressions DIR  pictures that each pin one hazard the decoder must survive, each
//                               with the outcome it must come to beside it (NAME.expected)
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fileio/file_io.h"
#include "tools/trnwrite/trnwrite.h"

namespace zidiz {
namespace {

using namespace trnwrite;
using Picture = std::vector<uint8_t>;

std::vector<uint8_t> Pattern(size_t count, unsigned seed) {
  std::vector<uint8_t> pixels(count);
  for (size_t k = 0; k < count; ++k) {
    const size_t phase = (k + seed) / 9;
    pixels[k] = static_cast<uint8_t>(phase % 3 == 0 ? k * 29 + seed : phase % 5);
  }
  return pixels;
}

std::vector<uint8_t> MaskBits(size_t count, unsigned seed) {
  std::vector<uint8_t> bits = Pattern(count, seed);
  for (uint8_t& bit : bits) bit = bit & 1;
  return bits;
}

std::vector<uint8_t> Repeat(const std::vector<uint8_t>& bytes, size_t times) {
  std::vector<uint8_t> repeated;
  for (size_t k = 0; k < times; ++k) repeated.insert(repeated.end(), bytes.begin(), bytes.end());
  return repeated;
}

LayerDraft Layer(uint32_t width, uint32_t height, unsigned seed) {
  LayerDraft layer;
  layer.pixels = Pattern(static_cast<size_t>(PlaneSize(width, height)), seed);
  layer.key = seed % 5;
  layer.tone = seed % 18;
  return layer;
}

LayerDraft CodedLayer(std::vector<uint8_t> pixelTokens) {
  LayerDraft layer;
  layer.pixelEncoding = PixelEncoding::runLength;
  layer.encodedPixels = std::move(pixelTokens);
  return layer;
}

LayerDraft PackedMaskLayer(uint32_t width, uint32_t height, unsigned seed, std::vector<uint8_t> maskBytes) {
  LayerDraft layer = Layer(width, height, seed);
  layer.encodedMask = std::move(maskBytes);
  layer.maskEncoding = MaskEncoding::packed;
  return layer;
}

// A picture of one base layer and nothing else: no colour table, no trailer.
Picture OneLayer(uint32_t width, uint32_t height, LayerDraft layer, std::vector<uint8_t> trailer = {}) {
  PictureDraft draft{.width = width, .height = height};
  draft.layers = {std::move(layer)};
  draft.trailer = std::move(trailer);
  return WritePicture(draft);
}

// --- the corpus ---

Picture RawPlanesRawMasks() {
  PictureDraft draft{.width = 5, .height = 3};
  draft.layers = {Layer(5, 3, 1), Layer(5, 3, 2), Layer(5, 3, 3)};
  draft.layers[0].maskBits = MaskBits(24, 1);
  draft.layers[2].maskBits = MaskBits(24, 2);
  return WritePicture(draft);
}

Picture RunLengthPlanes() {
  PictureDraft draft{.width = 13, .height = 6};
  draft.layers = {Layer(13, 6, 3), Layer(13, 6, 4),
                  CodedLayer({3, 3, 0, 3, 3, 1, 5, 5, 2, 4, 7, 7, 255})};  // counts 0 and 1, a run into the slack
  for (LayerDraft& layer : draft.layers) layer.pixelEncoding = PixelEncoding::runLength;
  draft.layers[2].tone = 9;
  return WritePicture(draft);
}

// Plane of 4: the final 9 is followed by 9, 3, which the reader takes for the
// rest of a run, so the plane is 6 bytes long and the next layer starts there.
Picture RunLengthPlaneReadPastItsEnd() {
  PictureDraft draft{.width = 4, .height = 1};
  draft.layers = {CodedLayer({4, 5, 6, 9, 9, 3}), Layer(4, 1, 5)};
  draft.layers[1].pixelEncoding = PixelEncoding::runLength;
  return WritePicture(draft);
}

Picture PackedMasks() {
  PictureDraft draft{.width = 8, .height = 4};  // 32 mask pixels, 8 nibbles
  draft.layers = {Layer(8, 4, 6),
                  PackedMaskLayer(8, 4, 7, EncodePackedMaskNibbles(std::vector<uint8_t>{1, 2, 2, 2, 3, 3, 4, 4})),
                  PackedMaskLayer(8, 4, 8, {0x4A, 0x24, 0x01}),  // a mid-byte run of 18 nibbles
                  PackedMaskLayer(8, 4, 9, {0x33, 0x00, 0x21, 0x43, 0x65, 0x87})};  // a run of none first
  draft.layers[0].maskBits = MaskBits(32, 6);
  draft.layers[0].maskEncoding = MaskEncoding::packed;
  return WritePicture(draft);
}

Picture Palettes() {
  PictureDraft draft{.width = 4, .height = 2};
  draft.palette = MakePalette(1);
  draft.layers = {Layer(4, 2, 7), Layer(4, 2, 8)};
  draft.layers[1].palette = MakePalette(2);
  draft.layers[1].key = 0x100;
  return WritePicture(draft);
}

// Below 16 a layer's body starts inside its header fields; a plane of 16
// pixels still reaches past them, so the next layer starts after those.
Picture OddHeaderSizes() {
  PictureDraft draft{.width = 4, .height = 4};
  for (const uint32_t headerSize : {16u, 0u, 8u, 15u, 17u, 40u}) {
    LayerDraft layer = Layer(4, 4, headerSize);
    layer.headerSize = headerSize;
    layer.headerFill = 0x5A;
    draft.layers.push_back(layer);
  }
  return WritePicture(draft);
}

Picture TonesAndKeys() {
  PictureDraft draft{.width = 4, .height = 4};
  draft.layers = {Layer(4, 4, 10)};
  const struct {
    uint32_t tone;
    uint32_t key;
  } layers[] = {{0, 1}, {1, 0}, {8, 255}, {15, 256}, {16, 0x1FF}, {17, 0xFFFFFFFF}, {0xFFFFFFFF, 2}};
  for (const auto& [tone, key] : layers) {
    LayerDraft layer = Layer(4, 4, tone + key);
    layer.tone = tone;
    layer.key = key;
    draft.layers.push_back(layer);
  }
  return WritePicture(draft);
}

// Width 0: every plane and raw mask is empty, so each layer is its 16 header bytes.
Picture ZeroWidthManyLayers() {
  PictureDraft draft{.width = 0, .height = 9};
  for (uint32_t k = 0; k < 40; ++k) {
    LayerDraft layer;
    if (k % 3 != 0) layer.maskBits = std::vector<uint8_t>{};
    if (k % 3 == 2) layer.maskEncoding = MaskEncoding::packed;
    if (k % 2 == 0) layer.pixelEncoding = PixelEncoding::runLength;
    draft.layers.push_back(layer);
  }
  return WritePicture(draft);
}

// Layers of headerSize 0 and an empty plane take no bytes: however many the
// header claims, they all stand on the same 16 bytes.
Picture LayersWithoutBytes(uint32_t layerCount) {
  PictureDraft draft{.width = 0, .height = 9, .layerCount = layerCount};
  draft.layers = {LayerDraft{.headerSize = 0}};
  draft.trailer = std::vector<uint8_t>(8, 0);
  return WritePicture(draft);
}

Picture ThousandLayersWithoutBytes() { return LayersWithoutBytes(1000); }

Picture ZeroHeight() {
  PictureDraft draft{.width = 7, .height = 0};
  draft.layers = {Layer(7, 0, 1), Layer(7, 0, 2), Layer(7, 0, 3)};
  draft.layers[0].pixelEncoding = PixelEncoding::runLength;
  draft.layers[1].maskBits = std::vector<uint8_t>{};
  draft.layers[2].maskBits = std::vector<uint8_t>{};
  draft.layers[2].maskEncoding = MaskEncoding::packed;
  return WritePicture(draft);
}

Picture NoLayers() { return WritePicture(PictureDraft{.width = 6, .height = 5}); }

Picture ShorterThanHeader() {
  Picture picture = NoLayers();
  picture.resize(100);
  return picture;
}

// --- the regressions ---

// What the decode target must report for a regression, in its words (see
// OutcomeOf in decode_fuzzer.cpp). `requests` counts the blocks asked for:
// 0 says the failure came before any allocation.
struct Regression {
  Picture picture;
  std::string outcome;
};

std::string Decodes(uint32_t layers) { return "status=ok layers=" + std::to_string(layers) + " requests=2"; }

std::string Fails(const char* status, const char* part, uint32_t layer, uint64_t needed, int requests) {
  return std::string("status=") + status + " part=" + part + " layer=" + std::to_string(layer) +
         " needed=" + std::to_string(needed) + " requests=" + std::to_string(requests);
}

std::string Broken(const char* part, uint32_t layer, uint64_t needed, int requests) {
  return Fails("brokenData", part, layer, needed, requests);
}

// The last layer's packed mask is a chain of runs that account no pixels and
// goes on to the data's end: only that end stops the walk, which then needs
// one byte more than there is.
Regression ZeroCountMaskRunsToDataEnd() {
  Picture picture = OneLayer(4, 3, PackedMaskLayer(4, 3, 1, Repeat({0x11, 0x00}, 32)));
  return {picture, Broken("maskPlane", 0, picture.size() + 1, 2)};
}

// The same in mid-byte: after one single nibble each run's count nibbles are 0.
Regression ZeroCountMaskRunsMidByteToDataEnd() {
  std::vector<uint8_t> mask{0x32};
  const std::vector<uint8_t> runs = Repeat({0x03, 0x30}, 32);
  mask.insert(mask.end(), runs.begin(), runs.end());
  Picture picture = OneLayer(4, 3, PackedMaskLayer(4, 3, 2, mask));
  return {picture, Broken("maskPlane", 0, picture.size() + 1, 2)};
}

// The chain's last run has lost its count byte to the data's end.
Regression ZeroCountMaskRunCutAtDataEnd() {
  std::vector<uint8_t> mask = Repeat({0x11, 0x00}, 8);
  mask.push_back(0x11);
  Picture picture = OneLayer(4, 3, PackedMaskLayer(4, 3, 3, mask));
  return {picture, Broken("maskPlane", 0, picture.size() + 1, 2)};
}

// Two pixels still owed, and the data ends after a run's two value bytes: the
// run token needs its count byte, one past the data.
Regression RunTokenCutAtDataEnd() {
  Picture picture = OneLayer(4, 1, CodedLayer({1, 2, 5, 5}));
  return {picture, Broken("pixelPlane", 0, picture.size() + 1, 2)};
}

// The plane's final single pixel is followed by an equal byte, the data's last:
// no count byte can follow, so the plane ends after that pixel.
Regression FinalPixelPairAtDataEnd() { return {OneLayer(4, 1, CodedLayer({1, 2, 3, 4}), {4}), Decodes(1)}; }

// Four billion layers that take no bytes: the walk stops after the first.
Regression BillionsOfEmptyLayers() { return {LayersWithoutBytes(0xFFFFFFFF), Decodes(1)}; }

// Four billion layers of 16 bytes each, in data that holds eight: the ninth
// layer's fields lie past the data's end.
Regression BillionsOfLayersPastDataEnd() {
  PictureDraft draft{.width = 0, .height = 7, .layerCount = 0xFFFFFFFF};
  draft.layers = std::vector<LayerDraft>(8);
  Picture picture = WritePicture(draft);
  return {picture, Broken("layerHeader", 8, picture.size() + 16, 2)};
}

// Sizes that do not fit in 32 bits are refused before any block is asked for.
Regression GeometryTooLarge(uint32_t width, uint32_t height) {
  return {OneLayer(width, height, CodedLayer({1, 1, 255})), Broken("geometry", 0, PlaneSize(width, height), 0)};
}

Regression PlaneSizeOverflows32Bits() { return GeometryTooLarge(65536, 65536); }

// 256 x 0xFFFFFF is a plane of 0xFFFFFF00 pixels; its 256 bytes of slack make 2^32.
Regression PixelBlockSizeOverflows32Bits() { return GeometryTooLarge(256, 0xFFFFFF); }

// Rounded up in 32 bits, this width is a stride of 0: a plane of 0 pixels.
Regression StrideOverflows32Bits() {
  return {WritePicture(PictureDraft{.width = 0xFFFFFFFD, .height = 0}), Broken("geometry", 0, 0, 0)};
}

// The writer would fill a layer header out to its size, so this headerSize,
// far past the data, is set in the written picture.
Regression HeaderSizePointsOutside() {
  PictureDraft draft{.width = 4, .height = 1};
  draft.layers = {Layer(4, 1, 1), Layer(4, 1, 2)};
  std::vector<WrittenLayer> layout;
  Picture picture = WritePicture(draft, &layout);
  const uint32_t headerSize = 0xFFFFFFF0;
  for (size_t k = 0; k < 4; ++k) picture[layout[1].headerStart + k] = static_cast<uint8_t>(headerSize >> (8 * k));
  return {picture, Broken("layerHeader", 1, uint64_t{layout[1].headerStart} + headerSize, 2)};
}

// A pixel block of 1 GiB that no layer writes: the harness refuses it, and
// the decoder must give back the info block it already had.
Regression HugePlaneWithoutLayers() {
  const uint32_t side = 32768;
  const uint64_t pixelBlockSize = PlaneSize(side, side) + 256;  // the plane and its slack
  return {WritePicture(PictureDraft{.width = side, .height = side}),
          Fails("outOfMemory", "outputBlock", 0, pixelBlockSize, 2)};
}

// A plane of 1 GiB whose raw base layer has a few bytes: refused before any
// block is asked for, as the plane cannot fit in the data.
Regression HugePlaneInShortData() {
  const uint32_t side = 32768;
  LayerDraft layer;
  layer.encodedPixels = std::vector<uint8_t>(16, 7);
  std::vector<WrittenLayer> layout;
  PictureDraft draft{.width = side, .height = side};
  draft.layers = {layer};
  Picture picture = WritePicture(draft, &layout);
  return {picture, Broken("pixelPlane", 0, layout[0].pixelStart + PlaneSize(side, side), 0)};
}

struct Named {
  const char* name;
  Picture (*make)();
};

constexpr Named kCorpus[] = {
    {"raw_planes_raw_masks", RawPlanesRawMasks},
    {"run_length_planes", RunLengthPlanes},
    {"run_length_plane_read_past_its_end", RunLengthPlaneReadPastItsEnd},
    {"packed_masks", PackedMasks},
    {"palettes", Palettes},
    {"odd_header_sizes", OddHeaderSizes},
    {"tones_and_keys", TonesAndKeys},
    {"zero_width_many_layers", ZeroWidthManyLayers},
    {"layers_without_bytes", ThousandLayersWithoutBytes},
    {"zero_height", ZeroHeight},
    {"no_layers", NoLayers},
    {"shorter_than_header", ShorterThanHeader},
};

struct NamedRegression {
  const char* name;
  const char* hazard;  // what the picture pins, and what may not happen
  Regression (*make)();
};

constexpr NamedRegression kRegressions[] = {
    {"zero_count_mask_runs_to_data_end", "a packed mask of zero-count runs to the data's end: the skip stops there",
     ZeroCountMaskRunsToDataEnd},
    {"zero_count_mask_runs_mid_byte_to_data_end",
     "zero-count mask runs in mid-byte to the data's end: the skip stops there", ZeroCountMaskRunsMidByteToDataEnd},
    {"zero_count_mask_run_cut_at_data_end", "a mask run without its count byte: no read past the data",
     ZeroCountMaskRunCutAtDataEnd},
    {"run_token_cut_at_data_end", "a run token without its count byte: no read past the data", RunTokenCutAtDataEnd},
    {"final_pixel_pair_at_data_end", "the plane's last pixel equals the data's last byte: a single, not a cut run",
     FinalPixelPairAtDataEnd},
    {"billions_of_empty_layers", "4 billion layers of no bytes: the walk ends after the first",
     BillionsOfEmptyLayers},
    {"billions_of_layers_past_data_end", "4 billion layers in data that holds 8: the walk ends at the ninth",
     BillionsOfLayersPastDataEnd},
    {"plane_size_overflows_32_bits", "a plane of 2^32 pixels: refused, no block requested", PlaneSizeOverflows32Bits},
    {"pixel_block_size_overflows_32_bits", "a plane whose slack takes it to 2^32: refused, no block requested",
     PixelBlockSizeOverflows32Bits},
    {"stride_overflows_32_bits", "a width whose stride wraps to 0 in 32 bits: refused, no block requested",
     StrideOverflows32Bits},
    {"header_size_points_outside", "a layer headerSize far past the data: no step past it", HeaderSizePointsOutside},
    {"huge_plane_without_layers", "a refused pixel block: the info block is given back, none stays",
     HugePlaneWithoutLayers},
    {"huge_plane_in_short_data", "a 1 GiB plane in a few bytes of data: refused before any block is requested",
     HugePlaneInShortData},
};

bool WriteFile(const std::string& path, const uint8_t* bytes, size_t size) {
  OutputFile out;
  std::string error;
  if (!out.Open(path, &error) || !out.Write(bytes, size, &error) || !out.Commit(&error)) {
    std::fprintf(stderr, "%s: cannot write: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

int WriteCorpus(const std::string& directory) {
  for (const Named& picture : kCorpus) {
    const Picture bytes = picture.make();
    if (!WriteFile(directory + "/" + picture.name + ".trn", bytes.data(), bytes.size())) return 1;
  }
  return 0;
}

// Each regression NAME.trn comes with NAME.expected: a comment line naming the
// hazard, then the outcome the decode target's replay must report for it.
int WriteRegressions(const std::string& directory) {
  for (const NamedRegression& named : kRegressions) {
    const Regression regression = named.make();
    const std::string stated = std::string("# ") + named.hazard + "\n" + regression.outcome + "\n";
    const std::string base = directory + "/" + named.name;
    if (!WriteFile(base + ".trn", regression.picture.data(), regression.picture.size()) ||
        !WriteFile(base + ".expected", reinterpret_cast<const uint8_t*>(stated.data()), stated.size())) {
      return 1;
    }
  }
  return 0;
}

}  // namespace
}  // namespace zidiz

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "corpus") == 0) return zidiz::WriteCorpus(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "regressions") == 0) return zidiz::WriteRegressions(argv[2]);
  std::fprintf(stderr, "usage: %s corpus|regressions DIR\n", argv[0]);
  return 2;
}
