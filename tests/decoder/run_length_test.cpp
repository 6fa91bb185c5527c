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

}  // namespace
}  // namespace zidiz::testing
