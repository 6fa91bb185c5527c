// Compositing: the base layer is opaque; every later layer is drawn through its
// key colour and its 4 x 4 tone screen, anchored at the picture's top row.
#include <gtest/gtest.h>

#include "decoder/tone.h"
#include "tests/decoder/test_support.h"

namespace zidiz::testing {
namespace {

using trnwrite::LayerDraft;
using trnwrite::PictureDraft;

TEST(ToneCovers, FollowsTheMatrixAndTreatsLevelsAbove16As16) {
  for (uint32_t level = 0; level <= 20; ++level) {
    for (uint32_t y = 0; y < 8; ++y) {
      for (uint32_t x = 0; x < 8; ++x) {
        const bool expected = kReferenceToneMatrix[y % 4][x % 4] <= std::min<uint32_t>(level, 16);
        ASSERT_EQ(ToneCovers(level, x, y), expected) << "level " << level << " at " << x << "," << y;
      }
    }
  }
  EXPECT_TRUE(ToneCovers(UINT32_MAX, 2, 1));
  // Only the two low bits count: y = -1 is row 3, where level 6 covers column 0 only.
  EXPECT_TRUE(ToneCovers(6, 0, UINT32_MAX));
  EXPECT_FALSE(ToneCovers(6, 1, UINT32_MAX));
  EXPECT_TRUE(ToneCovers(1, 0xFFFFFFFF, 0x100));
}

// The masks the blend reads: every level, row and column phase as the matrix says.
TEST(ToneMasks, HoldEveryLevelsScreenAlongEachRow) {
  for (uint32_t level = 0; level < kToneLevels; ++level) {
    for (uint32_t row = 0; row < 4; ++row) {
      for (uint32_t column = 0; column < kToneMaskRow; ++column) {
        const uint8_t expected = kReferenceToneMatrix[row][column % 4] <= level ? 0xFF : 0x00;
        ASSERT_EQ(kToneMasks.rows[level][row][column], expected)
            << "level " << level << " row " << row << " column " << column;
      }
    }
  }
}

TEST(ToneCovers, Level1And8AsTheFormatDescribesThem) {
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      EXPECT_EQ(ToneCovers(1, x, y), y == 0 && x == 3);
      EXPECT_EQ(ToneCovers(8, x, y), (x + y) % 2 == 1) << x << "," << y;
      EXPECT_FALSE(ToneCovers(0, x, y));
      EXPECT_TRUE(ToneCovers(16, x, y));
    }
  }
}

// A base of `base` and one layer of `top` over it.
std::vector<uint8_t> TwoLayers(uint32_t width, uint32_t height, uint8_t base, const LayerDraft& top) {
  PictureDraft draft{.width = width, .height = height};
  draft.layers.push_back(RawLayer(std::vector<uint8_t>(PlaneBytes(width, height), base)));
  draft.layers.push_back(top);
  const Decoded decoded = Decode(trnwrite::WritePicture(draft));
  EXPECT_EQ(decoded.status, DecodeStatus::ok);
  return Prefix(decoded.pixels, decoded.geometry.planeSize);
}

LayerDraft Layer(std::vector<uint8_t> pixels, uint32_t key, uint32_t tone) {
  LayerDraft layer = RawLayer(std::move(pixels));
  layer.key = key;
  layer.tone = tone;
  return layer;
}

// Levels above 16 draw like 16; a key of 256 or more never matches, even when
// its low byte equals a pixel.
struct FullCoverCase {
  uint32_t key;
  uint32_t tone;
};

class FullCoverTest : public ::testing::TestWithParam<FullCoverCase> {};

TEST_P(FullCoverTest, ReplacesTheBaseEntirelyFillerIncluded) {
  std::vector<uint8_t> top(16);
  for (size_t k = 0; k < top.size(); ++k) top[k] = static_cast<uint8_t>(k % 3 == 0 ? 5 : 40 + k);
  EXPECT_EQ(TwoLayers(5, 2, 1, Layer(top, GetParam().key, GetParam().tone)), top);
}

INSTANTIATE_TEST_SUITE_P(KeysAndTones, FullCoverTest,
                         ::testing::Values(FullCoverCase{256, 16}, FullCoverCase{256, 17}, FullCoverCase{256, 20},
                                           FullCoverCase{256, 0xFFFFFFFF}, FullCoverCase{0x105, 16},
                                           FullCoverCase{0xFFFFFF05, 16}, FullCoverCase{0xFFFFFFFF, 40}));

TEST(Compositing, ToneZeroDrawsNothing) {
  EXPECT_EQ(TwoLayers(6, 3, 4, Layer(std::vector<uint8_t>(24, 9), 256, 0)), std::vector<uint8_t>(24, 4));
}

TEST(Compositing, KeyPixelsAreTransparentEvenAtFullTone) {
  std::vector<uint8_t> top = {0, 1, 0, 2, 3, 0, 0, 4};
  std::vector<uint8_t> expected = {7, 1, 7, 2, 3, 7, 7, 4};
  EXPECT_EQ(TwoLayers(4, 2, 7, Layer(top, 0, 16)), expected);
  EXPECT_EQ(TwoLayers(4, 2, 7, Layer(top, 0, 0xFFFFFFFF)), expected);
}

// Level 1 lets through row 0, column 3 of the screen; row 0 is the picture's
// top row, which is stored last.
struct ToneOneCase {
  uint32_t height;
  std::vector<size_t> written;  // pixel indices the layer writes
};

void PrintTo(const ToneOneCase& c, std::ostream* out) { *out << "height " << c.height; }

class ToneOneTest : public ::testing::TestWithParam<ToneOneCase> {};

TEST_P(ToneOneTest, WritesOnlyColumn3OfRowsAtYMultipleOf4) {
  const uint32_t height = GetParam().height;
  const std::vector<uint8_t> result = TwoLayers(8, height, 1, Layer(std::vector<uint8_t>(8 * height, 2), 256, 1));
  std::vector<uint8_t> expected(8 * height, 1);
  for (size_t index : GetParam().written) expected[index] = 2;
  EXPECT_EQ(result, expected);
}

INSTANTIATE_TEST_SUITE_P(Heights, ToneOneTest,
                         ::testing::Values(ToneOneCase{4, {24 + 3, 24 + 7}},
                                           // y = 4 is the first stored row, y = 0 the last.
                                           ToneOneCase{5, {3, 7, 32 + 3, 32 + 7}}, ToneOneCase{1, {3, 7}}));

TEST(Compositing, ToneEightIsACheckerboardExceptWhereKeyed) {
  std::vector<uint8_t> top(16, 9);
  top[0] = 6;  // the key: stays base although the screen lets it through
  const std::vector<uint8_t> result = TwoLayers(4, 4, 1, Layer(top, 6, 8));
  // Stored row r is y = 3 - r; the screen lets through where x + y is odd.
  const std::vector<uint8_t> expected = {1, 1, 9, 1,  //
                                         1, 9, 1, 9,  //
                                         9, 1, 9, 1,  //
                                         1, 9, 1, 9};
  EXPECT_EQ(result, expected);
}

TEST(Compositing, ThirdLayerDrawsOverTheFirstTwo) {
  PictureDraft draft{.width = 4, .height = 1};
  draft.layers.push_back(RawLayer({1, 1, 1, 1}));
  draft.layers.push_back(Layer({2, 2, 0, 0}, 0, 16));
  draft.layers.push_back(Layer({0, 3, 0, 3}, 0, 16));
  const Decoded decoded = Decode(trnwrite::WritePicture(draft));
  ASSERT_EQ(decoded.status, DecodeStatus::ok);
  EXPECT_EQ(Prefix(decoded.pixels, 4), (std::vector<uint8_t>{2, 3, 1, 3}));
}

// Each pixel of a run meets the key and the screen at its own position, also
// past a row end and past the plane's end in the slack (where y goes below 0).
TEST(Compositing, RunPixelsAreScreenedOneByOne) {
  PictureDraft draft{.width = 4, .height = 2};
  draft.layers.push_back(RawLayer(std::vector<uint8_t>(8, 0)));
  draft.layers[0].encodedPixels = std::vector<uint8_t>{1, 1, 20};  // base fills 20 bytes
  draft.layers[0].pixelEncoding = trnwrite::PixelEncoding::runLength;
  LayerDraft top = Layer({}, 256, 8);
  top.encodedPixels = std::vector<uint8_t>{9, 9, 16};
  top.pixelEncoding = trnwrite::PixelEncoding::runLength;
  draft.layers.push_back(top);
  const Decoded decoded = Decode(trnwrite::WritePicture(draft));
  ASSERT_EQ(decoded.status, DecodeStatus::ok);
  // Rows of 4 with y = 1, 0, then -1 and -2 in the slack (screen rows 3 and 2).
  const std::vector<uint8_t> expected = {9, 1, 9, 1, 1, 9, 1, 9, 9, 1, 9, 1, 1, 9, 1, 9, 1, 1, 1, 1, 0, 0};
  EXPECT_EQ(Prefix(decoded.pixels, 22), expected);
}

}  // namespace
}  // namespace zidiz::testing
