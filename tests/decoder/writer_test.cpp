// The picture writer: its encoders must produce streams the reading rules
// consume exactly, or every picture-level test built on it would be wrong.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "decoder/packed_mask.h"
#include "tests/decoder/test_support.h"

namespace zidiz::testing {
namespace {

using trnwrite::EncodePackedMask;
using trnwrite::EncodePackedMaskNibbles;
using trnwrite::EncodeRawMask;
using trnwrite::EncodeRunLength;

// A fixed-seed source of numbers below n.
class Numbers {
 public:
  // The standard fixes the output of mt19937 for a given seed, and a plain remainder keeps the
  // derived numbers the same across standard libraries, so a failing round can be repeated. n must
  // not be 0.
  explicit Numbers(uint32_t seed) : rng_(seed) {}
  uint32_t operator()(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

 private:
  std::mt19937 rng_;
};

struct RunLengthCase {
  const char* name;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> coded;
};

class EncodeRunLengthTest : public ::testing::TestWithParam<RunLengthCase> {};

TEST_P(EncodeRunLengthTest, CodesAsExpected) { EXPECT_EQ(EncodeRunLength(GetParam().pixels), GetParam().coded); }

// Traced for count_never_opens_a_run: three 7s become 7, 7, 3. The pixel 3 that follows is a
// single although it equals the count byte before it, because a count takes no part in the pair
// test. The final 9 becomes 9, 9, 1. Runs longer than 255 are split, so 300 pixels give counts of
// 255 and 45.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeRunLengthTest,
    ::testing::Values(RunLengthCase{"empty", {}, {}},
                      // The last pixel is closed as a run so no following byte can join it.
                      RunLengthCase{"lone_pixel", {5}, {5, 5, 1}},
                      RunLengthCase{"two_singles", {1, 2}, {1, 2, 2, 1}},
                      RunLengthCase{"equal_pair_is_a_run", {1, 3, 3, 4}, {1, 3, 3, 2, 4, 4, 1}},
                      RunLengthCase{"run_at_the_end", {9, 9, 9}, {9, 9, 3}},
                      RunLengthCase{"count_never_opens_a_run", {7, 7, 7, 3, 9}, {7, 7, 3, 3, 9, 9, 1}},
                      RunLengthCase{"split_at_255", std::vector<uint8_t>(300, 7), {7, 7, 255, 7, 7, 45}},
                      RunLengthCase{"leftover_of_one_after_255", std::vector<uint8_t>(256, 7), {7, 7, 255, 7, 7, 1}},
                      RunLengthCase{"leftover_before_other", [] {
                                      // The 256th 7 is left over after a full run. An 8 follows
                                      // it, so it can stand as a single without opening a pair.
                                      std::vector<uint8_t> p(256, 7);
                                      p.push_back(8);
                                      p.push_back(9);
                                      return p;
                                    }(),
                                    {7, 7, 255, 7, 8, 9, 9, 1}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Random stretches of noise and runs, coded and decoded as a picture's only
// layer; a trailing byte equal to the last pixel must not change the plane.
TEST(EncodeRunLength, RoundTripsThroughTheDecoder) {
  Numbers below(7);
  for (int round = 0; round < 200; ++round) {
    const uint32_t width = 1 + below(40);
    const uint32_t height = 1 + below(8);
    std::vector<uint8_t> pixels;
    while (pixels.size() < PlaneBytes(width, height)) {
      const uint8_t value = static_cast<uint8_t>(below(4));
      // One stretch in three has up to 600 pixels, enough to need splitting at 255. With only four
      // values, neighbouring stretches often merge into longer runs.
      const size_t length = below(3) == 0 ? 1 + below(600) : 1;
      pixels.insert(pixels.end(), length, value);
    }
    // The last stretch may overshoot the plane, so it is trimmed to the exact size.
    pixels.resize(PlaneBytes(width, height));
    const std::vector<uint8_t> coded = EncodeRunLength(pixels);
    const std::vector<uint8_t> picture = PictureWithPlane(width, height, coded, true, {pixels.back()});
    const Decoded decoded = Decode(picture);
    ASSERT_EQ(decoded.status, DecodeStatus::ok);
    // The decoded vector also holds the slack, so only the plane's own length is compared.
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), decoded.pixels.begin()));
    // 176 is where the plane starts here: 160 bytes before the first layer when the picture has no
    // palette, plus 16 of layer header. The end must leave out the trailing byte.
    EXPECT_EQ(Inspect(AsBytes(picture)).at(0).end, 176 + coded.size()) << "round " << round;
  }
}

// Each nibble stands for four mask pixels, so three nibbles describe a plane of 12.
struct MaskCase {
  const char* name;
  std::vector<uint8_t> nibbles;
  std::vector<uint8_t> coded;
};

class EncodePackedMaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(EncodePackedMaskTest, CodesAsExpected) { EXPECT_EQ(EncodePackedMaskNibbles(GetParam().nibbles), GetParam().coded); }

// A run's count is a full byte, low nibble first, even when it starts in mid-byte. In
// mid_byte_long_run the nibbles are 5, 3, 3, 1, 1, 0: the single 5, the pair of 3s, then the count
// 1 + 1 * 16 = 17. An unused last nibble is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodePackedMaskTest,
    ::testing::Values(MaskCase{"empty", {}, {}}, MaskCase{"one_nibble", {7}, {0x07}},
                      // With 8 pixels left an equal byte is two singles.
                      MaskCase{"equal_pair_with_8_left", {7, 7}, {0x77}},
                      // With 12 left it would be read as a run, so it must be one.
                      MaskCase{"aligned_run", {7, 7, 7}, {0x77, 0x03}},
                      MaskCase{"aligned_pair_run", {7, 7, 1}, {0x77, 0x02, 0x01}},
                      // In mid-byte more than 4 pixels left is enough for a run.
                      MaskCase{"mid_byte_run", {5, 3, 3}, {0x35, 0x23, 0x00}},
                      MaskCase{"mid_byte_pair_at_the_end", {5, 3}, {0x35}},
                      MaskCase{"mid_byte_long_run", std::vector<uint8_t>{5, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
                               {0x35, 0x13, 0x01}},
                      MaskCase{"no_run_between_different", {1, 2, 3, 4}, {0x21, 0x43}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Two values in three are just 0 or 1, so equal neighbours are common, and a quarter of the
// stretches reach up to 700 nibbles, past what one count byte holds. The generator is taken by
// reference so that successive calls continue its sequence.
std::vector<uint8_t> RandomNibbles(Numbers& below, size_t count) {
  std::vector<uint8_t> nibbles;
  while (nibbles.size() < count) {
    const uint8_t value = static_cast<uint8_t>(below(3) == 0 ? below(16) : below(2));
    const size_t length = below(4) == 0 ? 1 + below(700) : 1 + below(3);
    nibbles.insert(nibbles.end(), length, value);
  }
  nibbles.resize(count);
  return nibbles;
}

// Every encoded plane is stepped over to exactly its end, by the decoder's
// skipping and by the literal rules, whatever byte follows it.
TEST(EncodePackedMask, SkippedToExactlyItsEnd) {
  Numbers below(11);
  for (int round = 0; round < 3000; ++round) {
    // Half the planes have fewer than 12 nibbles, where the rules for the last few pixels decide
    // most of the coding. A count of 0 is included.
    const size_t count = below(2) == 0 ? below(12) : below(900);
    std::vector<uint8_t> coded = EncodePackedMaskNibbles(RandomNibbles(below, count));
    const size_t codedSize = coded.size();
    // Random bytes after the plane let a skip that runs too far show up as a wrong position.
    coded.push_back(static_cast<uint8_t>(below(256)));
    coded.push_back(static_cast<uint8_t>(below(256)));
    const uint32_t planeSize = static_cast<uint32_t>(4 * count);
    ByteReader in(AsBytes(coded));
    ASSERT_TRUE(SkipPackedMask(in, planeSize));
    ASSERT_EQ(in.Pos(), codedSize) << "round " << round << ", " << count << " nibbles";
    uint64_t referenceEnd = 0;
    ASSERT_TRUE(ReferenceSkipPackedMask(AsBytes(coded), 0, planeSize, &referenceEnd));
    ASSERT_EQ(referenceEnd, codedSize);
  }
}

// The first four bits give 1, the next four 2 + 4 + 8 = 0xE, and the first nibble takes the low
// half: 0xE1. Six bits do not fill whole nibbles and are refused.
TEST(EncodePackedMask, BitsBecomeNibblesLowBitFirst) {
  const std::vector<uint8_t> bits = {1, 0, 0, 0, 0, 1, 1, 1};  // nibbles 0x1, 0xE
  EXPECT_EQ(EncodePackedMask(bits), (std::vector<uint8_t>{0xE1}));
  EXPECT_THROW(EncodePackedMask(std::vector<uint8_t>(6, 1)), std::invalid_argument);
}

TEST(EncodeRawMask, EightPixelsPerByteLowBitFirst) {
  EXPECT_EQ(EncodeRawMask({}), std::vector<uint8_t>{});
  EXPECT_EQ(EncodeRawMask(std::vector<uint8_t>{1, 0, 0, 1}), (std::vector<uint8_t>{0x09}));
  std::vector<uint8_t> bits(12, 0);
  // Pixels 8 and 11 land in bits 0 and 3 of the second byte, 1 + 8 = 0x09; its upper four bits
  // have no pixels and stay 0.
  bits[8] = 1;
  bits[11] = 1;
  EXPECT_EQ(EncodeRawMask(bits), (std::vector<uint8_t>{0x00, 0x09}));
}

TEST(WritePicture, HeaderFieldsAndDerivedFlags) {
  trnwrite::PictureDraft draft;
  draft.width = 5;
  draft.height = 2;
  draft.palette = trnwrite::MakePalette(3);
  draft.extraPictureFlags = 0x40;
  // Rows of 5 pixels are padded to 8, so two rows need 16 pixels, and the mask below needs as many
  // bits.
  trnwrite::LayerDraft layer = RawLayer(std::vector<uint8_t>(16, 1));
  layer.key = 0x12345678;
  layer.tone = 9;
  // Four bytes more than the four header fields take. headerFill shows in that gap, at 1200 to
  // 1203, and the palette must start after it.
  layer.headerSize = 20;
  layer.headerFill = 0xEE;
  layer.palette = trnwrite::MakePalette(4);
  layer.pixelEncoding = trnwrite::PixelEncoding::runLength;
  layer.maskBits = std::vector<uint8_t>(16, 0);
  layer.maskEncoding = trnwrite::MaskEncoding::packed;
  layer.extraFlags = 0x100;
  draft.layers.push_back(layer);
  // Written to the header as given, although the draft holds one layer; where still lists just
  // that one.
  draft.layerCount = 7;
  std::vector<trnwrite::WrittenLayer> where;
  const std::vector<uint8_t> file = trnwrite::WritePicture(draft, &where);

  auto le32 = [&](size_t at) { return ReadLe32(file.data() + at); };
  EXPECT_EQ(std::string(file.begin(), file.begin() + 3), "TRN");
  // The extra flag 0x40 combined with bit 0, which the writer sets because the picture has a
  // palette.
  EXPECT_EQ(file[132], 0x41);
  EXPECT_EQ(le32(136), 5u);
  EXPECT_EQ(le32(140), 2u);
  EXPECT_EQ(le32(144), 7u);
  ASSERT_EQ(where.size(), 1u);
  // 160 bytes plus the picture's palette of 1024.
  EXPECT_EQ(where[0].headerStart, 1184u);
  EXPECT_EQ(le32(1184), 20u);
  EXPECT_EQ(le32(1188), 0x100 | LAYER_HAS_PALETTE | LAYER_PIXELS_PACKED | LAYER_HAS_MASK | LAYER_MASK_PACKED);
  EXPECT_EQ(le32(1192), 0x12345678u);
  EXPECT_EQ(le32(1196), 9u);
  EXPECT_EQ(file[1200], 0xEE);
  EXPECT_EQ(file[1203], 0xEE);
  EXPECT_EQ(where[0].paletteStart, 1204u);
  EXPECT_EQ(where[0].pixelStart, 1204u + 1024);
  EXPECT_EQ(where[0].maskStart - where[0].pixelStart, 3u);  // one run of 16
  EXPECT_EQ(where[0].end, file.size());

  // The override replaces the whole flag word, derived and extra bits alike, though the layer
  // still has its palette and mask.
  draft.layers[0].flagsOverride = 0x10;
  EXPECT_EQ(ReadLe32(trnwrite::WritePicture(draft).data() + 1188), 0x10u);
}

// Each step repairs the previous mistake before making the next, so every throw has one cause: 3
// pixels for a plane of 4, then 8 mask bits for 4 pixels, then a palette of 1000 bytes instead of
// 1024.
TEST(WritePicture, RefusesContentOfTheWrongSize) {
  trnwrite::PictureDraft draft;
  draft.width = 4;
  draft.height = 1;
  draft.layers.push_back(RawLayer({1, 2, 3}));
  EXPECT_THROW(trnwrite::WritePicture(draft), std::invalid_argument);
  draft.layers[0].pixels = {1, 2, 3, 4};
  draft.layers[0].maskBits = std::vector<uint8_t>(8, 1);
  EXPECT_THROW(trnwrite::WritePicture(draft), std::invalid_argument);
  draft.layers[0].maskBits.reset();
  draft.palette = std::vector<uint8_t>(1000);
  EXPECT_THROW(trnwrite::WritePicture(draft), std::invalid_argument);
}

}  // namespace
}  // namespace zidiz::testing
