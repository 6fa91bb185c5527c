// The bounded cursor of the layer walk: reads inside the data move on, the
// first read past it sticks with the part and the length it needed.
#include <gtest/gtest.h>

#include "decoder/byte_reader.h"
#include "tests/decoder/test_support.h"

namespace zidiz::testing {
namespace {

TEST(ByteReader, TakesPeeksAndSkipsInsideTheData) {
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6};
  ByteReader in(AsBytes(data));
  const uint8_t* peeked = in.Peek(2, PicturePart::header);
  ASSERT_NE(peeked, nullptr);
  EXPECT_EQ(in.Pos(), 0u);
  const uint8_t* taken = in.Take(2, PicturePart::header);
  EXPECT_EQ(taken, peeked);
  EXPECT_TRUE(in.Skip(3, PicturePart::palette));
  EXPECT_EQ(in.Pos(), 5u);
  EXPECT_EQ(in.Remaining(), 1u);
  EXPECT_EQ(*in.Here(), 6);
  EXPECT_TRUE(in.Skip(1, PicturePart::palette));
  EXPECT_TRUE(in.Skip(0, PicturePart::palette));  // an empty part at the very end fits
  EXPECT_FALSE(in.Failed());
}

struct OverrunCase {
  const char* name;
  size_t before;   // bytes taken first
  uint64_t count;  // then this many asked for
  uint64_t needed;
};

void PrintTo(const OverrunCase& c, std::ostream* out) { *out << c.name; }

class ByteReaderOverrunTest : public ::testing::TestWithParam<OverrunCase> {};

TEST_P(ByteReaderOverrunTest, FailsOnceAndSticks) {
  const OverrunCase& c = GetParam();
  const std::vector<uint8_t> data(10, 7);
  ByteReader in(AsBytes(data));
  ASSERT_TRUE(in.Skip(c.before, PicturePart::header));
  EXPECT_EQ(in.Take(c.count, PicturePart::layerPalette), nullptr);
  EXPECT_TRUE(in.Failed());
  EXPECT_EQ(in.FailedPart(), PicturePart::layerPalette);
  EXPECT_EQ(in.Needed(), c.needed);
  EXPECT_EQ(in.Pos(), c.before);
  // Later reads fail too, even ones that would fit, and keep the first record.
  EXPECT_EQ(in.Peek(0, PicturePart::maskPlane), nullptr);
  EXPECT_FALSE(in.Skip(1, PicturePart::maskPlane));
  in.Fail(99, PicturePart::pixelPlane);
  EXPECT_EQ(in.FailedPart(), PicturePart::layerPalette);
  EXPECT_EQ(in.Needed(), c.needed);
}

INSTANTIATE_TEST_SUITE_P(Reads, ByteReaderOverrunTest,
                         ::testing::Values(OverrunCase{"one_past_the_end", 4, 7, 11},
                                           OverrunCase{"from_the_end", 10, 1, 11},
                                           // Beyond 32 bits: no wrap, even where size_t is 32 bits.
                                           OverrunCase{"beyond_32_bits", 6, 0xFFFFFFFF0ull, 0xFFFFFFFF6ull}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ByteReader, AdvanceStopsAtTheEnd) {
  const std::vector<uint8_t> data(5, 0);
  ByteReader in(AsBytes(data));
  in.Advance(3);
  EXPECT_EQ(in.Pos(), 3u);
  in.Advance(9);
  EXPECT_EQ(in.Pos(), 5u);
  EXPECT_EQ(in.Remaining(), 0u);
  EXPECT_FALSE(in.Failed());
}

}  // namespace
}  // namespace zidiz::testing
