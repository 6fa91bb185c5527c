// Damaged pictures: every truncation and byte changes at every position of a
// few valid multi-layer pictures must give a clean status, the same one the
// literal decoder gives, with nothing left allocated (run under the address
// sanitiser this also shows no read outside the data).
#include <gtest/gtest.h>

#include "tests/decoder/test_support.h"

namespace zidiz::testing {
namespace {

using trnwrite::LayerDraft;
using trnwrite::PictureDraft;

std::vector<uint8_t> Pattern(size_t count, uint32_t seed) {
  std::vector<uint8_t> pixels(count);
  for (size_t k = 0; k < count; ++k) {
    const size_t phase = (k + seed) / 7;
    pixels[k] = static_cast<uint8_t>(phase % 3 == 0 ? k * 13 + seed : phase % 4);
  }
  return pixels;
}

LayerDraft PatternLayer(uint32_t width, uint32_t height, uint32_t seed) {
  return RawLayer(Pattern(PlaneBytes(width, height), seed));
}

PictureDraft RunLengthAndPackedMasks() {
  PictureDraft draft{.width = 11, .height = 5};
  LayerDraft base = PatternLayer(11, 5, 1);
  base.pixelEncoding = trnwrite::PixelEncoding::runLength;
  base.maskBits = Pattern(60, 2);
  for (uint8_t& bit : *base.maskBits) bit = bit % 2;
  base.maskEncoding = trnwrite::MaskEncoding::packed;
  LayerDraft second = PatternLayer(11, 5, 3);
  second.pixelEncoding = trnwrite::PixelEncoding::runLength;
  second.key = 1;
  second.tone = 9;
  second.encodedMask = std::vector<uint8_t>{0x21, 0x02, 0x20, 0xE2, 0x00};  // mid-byte runs of count 0 and 14
  second.maskEncoding = trnwrite::MaskEncoding::packed;
  LayerDraft third = PatternLayer(11, 5, 4);
  third.key = 0x102;
  third.tone = 14;
  third.pixelEncoding = trnwrite::PixelEncoding::runLength;
  third.encodedPixels = std::vector<uint8_t>{1, 2, 2, 200, 3};  // spills into the slack, ends on a single
  draft.layers = {base, second, third};
  return draft;
}

PictureDraft RawWithPalettesAndMasks() {
  PictureDraft draft{.width = 6, .height = 4};
  draft.palette = trnwrite::MakePalette(8);
  LayerDraft base = PatternLayer(6, 4, 5);
  base.headerSize = 48;
  base.headerFill = 0x5A;
  base.maskBits = std::vector<uint8_t>(32, 1);
  LayerDraft second = PatternLayer(6, 4, 6);
  second.palette = trnwrite::MakePalette(9);
  second.key = 0;
  second.tone = 20;
  LayerDraft third = PatternLayer(6, 4, 7);
  third.maskBits = std::vector<uint8_t>(32, 0);
  third.maskEncoding = trnwrite::MaskEncoding::packed;
  third.tone = 4;
  draft.layers = {base, second, third};
  return draft;
}

PictureDraft LongRunsAndLiterals() {
  PictureDraft draft{.width = 37, .height = 9};  // stride 40
  std::vector<uint8_t> base(360, 4);
  for (size_t k = 100; k < 190; ++k) base[k] = static_cast<uint8_t>(k);  // a long literal stretch
  LayerDraft first = RawLayer(base);
  first.pixelEncoding = trnwrite::PixelEncoding::runLength;
  LayerDraft second = RawLayer(std::vector<uint8_t>(360, 7));
  second.pixelEncoding = trnwrite::PixelEncoding::runLength;
  second.tone = 8;
  draft.layers = {first, second};
  return draft;
}

// Headers shorter than their fields and layers of no pixels, so damaged
// headerSize and layerCount fields lead the walk to odd places.
PictureDraft ShortHeadersAndEmptyPlanes() {
  PictureDraft draft{.width = 0, .height = 3, .layerCount = 6};
  draft.layers = {RawLayer({}), RawLayer({}), RawLayer({})};
  draft.layers[0].headerSize = 4;
  draft.layers[1].headerSize = 20;
  draft.layers[1].maskBits = std::vector<uint8_t>{};
  draft.layers[2].headerSize = 0;
  draft.trailer = std::vector<uint8_t>(12, 0);
  return draft;
}

struct Corpus {
  const char* name;
  PictureDraft (*make)();
};

class CorruptionTest : public ::testing::TestWithParam<Corpus> {};

TEST_P(CorruptionTest, EveryTruncationMatchesTheLiteralDecoder) {
  const std::vector<uint8_t> file = trnwrite::WritePicture(GetParam().make());
  ASSERT_EQ(ReferenceDecode(AsBytes(file)).status, DecodeStatus::ok);
  for (size_t length = 0; length <= file.size(); ++length) {
    // A copy of exactly this length, so the sanitiser sees any read past it.
    const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
    ASSERT_TRUE(MatchesReference(cut)) << "cut at " << length << " of " << file.size();
  }
}

TEST_P(CorruptionTest, EveryChangedByteMatchesTheLiteralDecoder) {
  const std::vector<uint8_t> file = trnwrite::WritePicture(GetParam().make());
  std::vector<uint8_t> changed = file;
  for (size_t at = 0; at < file.size(); ++at) {
    const uint8_t before = at > 0 ? file[at - 1] : 0;
    const uint8_t after = at + 1 < file.size() ? file[at + 1] : 0;
    // Low and high bit flips, both extremes, and copies of a neighbour (which
    // make or break run pairs and equal nibbles).
    const uint8_t values[] = {static_cast<uint8_t>(file[at] ^ 0x01), static_cast<uint8_t>(file[at] ^ 0x80), 0x00, 0xFF,
                              before, after};
    for (uint8_t value : values) {
      changed[at] = value;
      ASSERT_TRUE(MatchesReference(changed)) << "byte " << at << " set to " << int{value};
    }
    changed[at] = file[at];
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, CorruptionTest,
                         ::testing::Values(Corpus{"run_length_and_packed_masks", &RunLengthAndPackedMasks},
                                           Corpus{"raw_with_palettes_and_masks", &RawWithPalettesAndMasks},
                                           Corpus{"long_runs_and_literals", &LongRunsAndLiterals},
                                           Corpus{"short_headers_and_empty_planes", &ShortHeadersAndEmptyPlanes}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zidiz::testing
