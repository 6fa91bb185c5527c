// Run-length pixel planes at the byte level: token forms, runs across rows and
// past the plane, the pair test after the final pixel, and the data's end.
#include <gtest/gtest.h>

#include "tests/decoder/test_support.h"

namespace zidiz::testing {
namespace {

struct PlaneCase {
  const char* name;
  uint32_t width;
  uint32_t height;
  std::vector<uint8_t> plane;    // bytes at the pixel plane's start
  std::vector<uint8_t> after;    // bytes after them, up to the data's end
  std::vector<uint8_t> pixels;   // the pixel block's start, plane and slack; the rest is 0
  size_t planeLength;            // bytes the plane takes
};

class RunLengthPlaneTest : public ::testing::TestWithParam<PlaneCase> {};

TEST_P(RunLengthPlaneTest, DecodesAndEndsWhereExpected) {
  const PlaneCase& c = GetParam();
  const std::vector<uint8_t> file = PictureWithPlane(c.width, c.height, c.plane, true, c.after);
  const Decoded decoded = Decode(file);
  ASSERT_EQ(decoded.status, DecodeStatus::ok) << Describe(decoded.error);
  std::vector<uint8_t> expected = c.pixels;
  expected.resize(decoded.pixels.size(), 0);
  EXPECT_EQ(decoded.pixels, expected);
  DecodeStatus status{};
  const std::vector<LayerLayout> layers = Inspect(AsBytes(file), &status);
  ASSERT_EQ(status, DecodeStatus::ok);
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0].maskStart - layers[0].pixelStart, c.planeLength);
}

std::vector<uint8_t> Repeat(uint8_t value, size_t count) { return std::vector<uint8_t>(count, value); }

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, RunLengthPlaneTest,
    ::testing::Values(
        PlaneCase{"count_0_is_one_pixel", 4, 1, {7, 7, 0, 1, 2, 3}, {}, {7, 1, 2, 3}, 6},
        PlaneCase{"count_1_is_one_pixel", 4, 1, {7, 7, 1, 1, 2, 3}, {}, {7, 1, 2, 3}, 6},
        PlaneCase{"count_2", 4, 1, {7, 7, 2, 1, 2}, {}, {7, 7, 1, 2}, 5},
        PlaneCase{"count_9_is_nine_pixels", 12, 1, {7, 7, 9, 1, 2, 3}, {}, Join(Repeat(7, 9), {1, 2, 3}), 6},
        // The furthest a run can reach: 255 pixels from the plane's last one.
        PlaneCase{"count_255_from_the_last_pixel", 4, 1, {1, 2, 3, 7, 7, 255}, {}, Join({1, 2, 3}, Repeat(7, 255)), 6},
        PlaneCase{"count_opens_nothing", 8, 1, {7, 7, 3, 3, 9, 1, 2, 4}, {}, {7, 7, 7, 3, 9, 1, 2, 4}, 8},
        PlaneCase{"run_crosses_the_row_end", 4, 2, {1, 1, 6, 2, 3}, {4}, {1, 1, 1, 1, 1, 1, 2, 3}, 5},
        PlaneCase{"run_spills_into_the_slack", 4, 1, {5, 5, 10}, {}, Repeat(5, 10), 3},
        // The pair test after the final single pixel reads what follows the plane.
        PlaneCase{"pair_after_the_final_pixel", 4, 1, {4, 5, 6, 9}, {9, 3}, {4, 5, 6, 9, 9, 9}, 6},
        PlaneCase{"pair_after_the_final_pixel_count_0", 4, 1, {4, 5, 6, 9}, {9, 0}, {4, 5, 6, 9}, 6},
        PlaneCase{"empty_plane_reads_nothing", 0, 5, {}, {5, 5, 5}, {}, 0},
        // At the data's end the final pixel stays single.
        PlaneCase{"final_single_ends_the_data", 4, 1, {1, 2, 3, 4}, {}, {1, 2, 3, 4}, 4},
        PlaneCase{"count_byte_beyond_the_data", 4, 1, {1, 2, 3, 4}, {4}, {1, 2, 3, 4}, 4},
        PlaneCase{"final_run_ends_the_data", 4, 1, {1, 2, 3, 4, 4, 7}, {}, Join({1, 2, 3}, Repeat(4, 7)), 6},
        // 85 pixels a byte, the densest a plane can be, right up to the data's end.
        PlaneCase{"densest_plane_ends_the_data", 1020, 1, {7, 7, 255, 7, 7, 255, 7, 7, 255, 7, 7, 255}, {},
                  Repeat(7, 1020), 12}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A token cut off by the data's end inside the plane is broken data.
struct CutCase {
  const char* name;
  uint32_t width;
  std::vector<uint8_t> plane;
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

class RunLengthCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(RunLengthCutTest, IsBrokenData) {
  const std::vector<uint8_t> file = PictureWithPlane(GetParam().width, 1, GetParam().plane, true);
  CountingAllocator allocator;
  const Decoded decoded = Decode(AsBytes(file), &allocator);
  EXPECT_EQ(decoded.status, DecodeStatus::brokenData);
  EXPECT_EQ(decoded.error.part, PicturePart::pixelPlane);
  EXPECT_EQ(decoded.error.layer, 0u);
  EXPECT_EQ(decoded.error.length, file.size());
  EXPECT_GT(decoded.error.needed, file.size());
  EXPECT_EQ(allocator.live, 0);
}

INSTANTIATE_TEST_SUITE_P(Cuts, RunLengthCutTest,
                         ::testing::Values(CutCase{"no_bytes", 4, {}}, CutCase{"singles_end_early", 8, {1, 2, 3}},
                                           CutCase{"pair_without_count", 8, {1, 2, 3, 3}},
                                           CutCase{"lone_pair_without_count", 4, {3, 3}},
                                           CutCase{"run_too_short", 8, {1, 1, 4}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The bulk path reads the plane a window at a time (63 bytes on 64-bit
// machines, 31 on 32-bit ones) and hands a token to the exact path near the
// plane's end, the span's end and the data's end. A run at every offset over
// several windows, with counts of one pixel, a few and 255, ending inside the
// plane or (cut) spilling past it, as the base layer and as a keyed or
// screened layer above one, with the data ending right after the plane or
// further on: everything must match the literal decoder.
TEST(RunLengthPlane, ARunAtEveryOffsetMatchesTheLiteralDecoder) {
  int pictures = 0;
  for (uint32_t offset = 0; offset < 140; ++offset) {
    for (uint32_t count : {0u, 1u, 2u, 17u, 255u}) {
      for (const bool cut : {false, true}) {
        // Singles 1 to 251 with no equal neighbours, a run of 0s, more singles.
        std::vector<uint8_t> plane;
        for (uint32_t k = 0; k < offset; ++k) plane.push_back(static_cast<uint8_t>(k * 3 % 251 + 1));
        plane.insert(plane.end(), {0, 0, static_cast<uint8_t>(count)});
        const uint32_t run = count >= 2 ? count : 1;
        const uint32_t pixels = cut ? offset + 1 : offset + run + 7;
        const uint32_t width = (pixels + 3) & ~3u;
        for (uint32_t k = offset + (cut ? 1 : run); k < width; ++k) {
          plane.push_back(static_cast<uint8_t>(k * 5 % 251 + 1));
        }
        // Nothing after the plane, a few bytes, many, and many that begin by
        // pairing with the plane's last byte (which the pair test then reads).
        for (const size_t trailer : {size_t{0}, size_t{2}, size_t{90}, size_t{91}}) {
          std::vector<uint8_t> after;
          if (trailer % 2 == 1) after = {plane.back(), 5};
          for (size_t k = after.size(); k < trailer; ++k) after.push_back(static_cast<uint8_t>(k * 7 % 251 + 1));
          ASSERT_TRUE(MatchesReference(PictureWithPlane(width, 1, plane, true, after)))
              << "base, offset " << offset << ", count " << count << ", cut " << cut << ", trailer " << trailer;
          for (const auto& [key, tone] : {std::pair{0u, 16u}, std::pair{256u, 7u}}) {
            trnwrite::PictureDraft draft{.width = width, .height = 1};
            draft.layers.push_back(RawLayer(std::vector<uint8_t>(width, 0xEE)));
            trnwrite::LayerDraft upper;
            upper.encodedPixels = plane;
            upper.pixelEncoding = trnwrite::PixelEncoding::runLength;
            upper.key = key;
            upper.tone = tone;
            draft.layers.push_back(upper);
            draft.trailer = after;
            ASSERT_TRUE(MatchesReference(trnwrite::WritePicture(draft)))
                << "upper, key " << key << ", offset " << offset << ", count " << count << ", cut " << cut;
            ++pictures;
          }
        }
      }
    }
  }
  EXPECT_EQ(pictures, 140 * 5 * 2 * 4 * 2);
}

// Spans of a layer above the base end every 4096 pixels: runs of 255 and
// stretches of singles across many such ends, on rows of every phase.
TEST(RunLengthPlane, LongUpperPlanesMatchTheLiteralDecoder) {
  for (uint32_t width : {4097u, 333u, 64u}) {
    const uint32_t height = 40;
    const uint32_t planeSize = ((width + 3) & ~3u) * height;
    std::vector<uint8_t> pixels(planeSize);
    for (uint32_t i = 0; i < planeSize; ++i) {
      // Runs of 255, 1 and 40 between stretches of singles.
      const uint32_t phase = i % 700;
      pixels[i] = phase < 255   ? uint8_t{3}
                  : phase < 300 ? static_cast<uint8_t>(i * 7 % 200 + 10)
                  : phase < 340 ? uint8_t{4}
                                : static_cast<uint8_t>(i % 2 + 5);
    }
    trnwrite::PictureDraft draft{.width = width, .height = height};
    draft.layers.push_back(RawLayer(std::vector<uint8_t>(planeSize, 0xEE)));
    for (uint32_t tone : {16u, 9u}) {
      trnwrite::LayerDraft upper = RawLayer(pixels);
      upper.pixelEncoding = trnwrite::PixelEncoding::runLength;
      upper.key = 4;
      upper.tone = tone;
      draft.layers.push_back(upper);
    }
    ASSERT_TRUE(MatchesReference(trnwrite::WritePicture(draft))) << "width " << width;
  }
}

}  // namespace
}  // namespace zidiz::testing
