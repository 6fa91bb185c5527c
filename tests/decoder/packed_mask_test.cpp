// Packed mask planes: where the skipping rules end a plane, with the two run
// thresholds (more than 8 pixels at a byte boundary, more than 4 in mid-byte).
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "decoder/packed_mask.h"
#include "tests/decoder/test_support.h"

namespace zidiz::testing {
namespace {

struct SkipCase {
  const char* name;
  uint32_t planeSize;
  std::vector<uint8_t> bytes;  // the plane and whatever follows it
  size_t length;               // bytes the plane takes
};

void PrintTo(const SkipCase& c, std::ostream* out) { *out << c.name; }

class SkipPackedMaskTest : public ::testing::TestWithParam<SkipCase> {};

TEST_P(SkipPackedMaskTest, EndsWhereTheRulesSay) {
  const SkipCase& c = GetParam();
  // Start a few bytes in, so the start offset is honoured.
  std::vector<uint8_t> data = {0xEE, 0xEE, 0xEE};
  data.insert(data.end(), c.bytes.begin(), c.bytes.end());
  ByteReader in(AsBytes(data));
  ASSERT_TRUE(in.Skip(3, PicturePart::maskPlane));
  ASSERT_TRUE(SkipPackedMask(in, c.planeSize));
  EXPECT_EQ(in.Pos(), 3 + c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Planes, SkipPackedMaskTest,
    ::testing::Values(SkipCase{"empty", 0, {0x11, 0x05}, 0}, SkipCase{"one_nibble", 4, {0x77, 0x05}, 1},
                      SkipCase{"equal_byte_with_8_left_is_two_singles", 8, {0x77, 0x05}, 1},
                      SkipCase{"aligned_run_with_12_left", 12, {0x33, 0x03}, 2},
                      SkipCase{"no_run_anywhere", 12, {0x35, 0x25}, 2},
                      SkipCase{"mid_byte_run_spills_past_the_plane", 16, {0x4A, 0x24, 0x01}, 3},
                      // In mid-byte exactly 4 left: a single, even with an equal nibble next.
                      SkipCase{"mid_byte_with_4_left", 8, {0x5A, 0x05}, 1},
                      SkipCase{"mid_byte_run_of_one", 12, {0x5A, 0x15, 0x00}, 3},
                      SkipCase{"aligned_zero_count_run_accounts_nothing", 12, {0x33, 0x00, 0x33, 0x03}, 4},
                      SkipCase{"mid_byte_zero_count_run_accounts_nothing", 12, {0x21, 0x02, 0x20, 0x02, 0x21, 0x00}, 5},
                      SkipCase{"aligned_run_ends_aligned", 16, {0x99, 0x04, 0x77}, 2},
                      SkipCase{"long_run_of_255", 1020, {0x88, 0xFF, 0x55}, 2}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct ShortCase {
  const char* name;
  uint32_t planeSize;
  std::vector<uint8_t> bytes;  // all the data there is
};

void PrintTo(const ShortCase& c, std::ostream* out) { *out << c.name; }

class SkipPackedMaskShortTest : public ::testing::TestWithParam<ShortCase> {};

TEST_P(SkipPackedMaskShortTest, ReportsTheLengthItNeeded) {
  const ShortCase& c = GetParam();
  ByteReader in(AsBytes(c.bytes));
  EXPECT_FALSE(SkipPackedMask(in, c.planeSize));
  EXPECT_TRUE(in.Failed());
  EXPECT_EQ(in.FailedPart(), PicturePart::maskPlane);
  EXPECT_GT(in.Needed(), c.bytes.size());
  EXPECT_LE(in.Pos(), c.bytes.size());
}

// Zero-count runs account no pixels; a chain of them must stop at the data's end.
std::vector<uint8_t> AlignedZeroChain() {
  std::vector<uint8_t> bytes;
  for (int k = 0; k < 500; ++k) bytes.insert(bytes.end(), {0x11, 0x00});
  return bytes;
}

std::vector<uint8_t> MidByteZeroChain() {
  std::vector<uint8_t> bytes = {0x21};
  for (int k = 0; k < 500; ++k) bytes.insert(bytes.end(), {0x02, 0x20});
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(Planes, SkipPackedMaskShortTest,
                         ::testing::Values(ShortCase{"nothing", 4, {}}, ShortCase{"run_without_count", 16, {0x11}},
                                           ShortCase{"mid_byte_run_without_high_count", 16, {0x4A, 0x24}},
                                           ShortCase{"singles_end_early", 16, {0x21}},
                                           ShortCase{"aligned_zero_chain", 64, AlignedZeroChain()},
                                           ShortCase{"mid_byte_zero_chain", 64, MidByteZeroChain()}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Nibble streams of every token kind, as the walk reads them: singles, runs
// with counts 0 to 255 (their count nibbles may equal their neighbours, as in
// any plane) and chains of zero-count runs, up to `maxNibbles` long, so that
// runs start at every nibble of the bulk paths' 32- and 128-nibble windows.
struct MaskStream {
  std::vector<uint8_t> bytes;
  // The pixels the tokens as written account before each one (a count nibble
  // that equals a neighbour may make the walk read other tokens from there on).
  std::vector<uint32_t> pixelsBefore;
};

MaskStream RandomMaskStream(std::mt19937& random, uint32_t maxNibbles) {
  const auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  std::vector<uint8_t> nibbles;
  MaskStream stream;
  uint32_t pixels = 0;
  const auto run = [&](uint8_t value, uint32_t count) {
    nibbles.insert(nibbles.end(), {value, value, static_cast<uint8_t>(count & 0x0F), static_cast<uint8_t>(count >> 4)});
    pixels += 4 * count;
  };
  for (const uint32_t count = 1 + below(maxNibbles); nibbles.size() < count;) {
    stream.pixelsBefore.push_back(pixels);
    const auto value = static_cast<uint8_t>(below(3));
    switch (below(5)) {
      case 0: nibbles.push_back(static_cast<uint8_t>(below(16))); pixels += 4; break;
      case 1: nibbles.push_back(value); pixels += 4; break;
      case 2:
        for (uint32_t k = below(8); k < 8; ++k) run(value, 0);
        break;
      default: {
        const uint32_t counts[] = {1, 2, below(16), below(256), 255};
        run(value, counts[below(5)]);
      }
    }
  }
  stream.pixelsBefore.push_back(pixels);
  stream.bytes.assign((nibbles.size() + 1) / 2, 0);
  for (size_t k = 0; k < nibbles.size(); ++k) stream.bytes[k / 2] |= static_cast<uint8_t>(nibbles[k] << (k % 2 * 4));
  return stream;
}

// The data in a block of exactly its size, so that a sanitizer sees any read past it.
struct ExactData {
  explicit ExactData(const std::vector<uint8_t>& bytes, size_t size)
      : block(new uint8_t[size == 0 ? 1 : size]), length(size) {
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size), block.get());
  }
  Bytes AsBytes() const { return Bytes(block.get(), length); }
  std::unique_ptr<uint8_t[]> block;
  size_t length;
};

// Against the literal rules: the same end, or the same failure. A plane is
// read byte after byte, so a failure needs the first byte missing, and with
// that byte there the walk gets past it. Short streams try every way a plane
// can end; long ones (up to 32 windows of 128 nibbles, owing up to some
// hundred thousand pixels) take the wide path's batches of windows as well.
struct RandomStreams {
  uint32_t maxNibbles;
  int rounds;
};

void PrintTo(const RandomStreams& c, std::ostream* out) { *out << c.maxNibbles << " nibbles"; }

class SkipPackedMaskRandomTest : public ::testing::TestWithParam<RandomStreams> {};

TEST_P(SkipPackedMaskRandomTest, MatchesTheLiteralRulesOnRandomStreams) {
  const RandomStreams c = GetParam();
  std::mt19937 random(23);
  int failures = 0;
  for (int round = 0; round < c.rounds; ++round) {
    const MaskStream stream = RandomMaskStream(random, c.maxNibbles);
    const std::vector<uint8_t>& bytes = stream.bytes;
    // Planes that end up to 15 pixels after a token's start (so with 8 owed
    // at a token, or at a chain of zero-count runs), whole nibbles or not,
    // and some longer than the data.
    const uint32_t planeSize = stream.pixelsBefore[random() % stream.pixelsBefore.size()] +
                               static_cast<uint32_t>(random() % 16) + (random() % 8 == 0 ? stream.pixelsBefore.back() : 0);
    const size_t length = bytes.size() - random() % std::min<size_t>(bytes.size(), 3);
    const ExactData data(bytes, length);
    ByteReader in(data.AsBytes());
    const bool skipped = SkipPackedMask(in, planeSize);
    uint64_t end = 0;
    ASSERT_EQ(skipped, ReferenceSkipPackedMask(data.AsBytes(), 0, planeSize, &end))
        << "round " << round << ", plane " << planeSize << ", " << length << " bytes";
    if (skipped) {
      ASSERT_EQ(in.Pos(), end) << "round " << round;
      continue;
    }
    ++failures;
    ASSERT_EQ(in.FailedPart(), PicturePart::maskPlane);
    ASSERT_EQ(in.Needed(), length + 1) << "round " << round;
    std::vector<uint8_t> longer = bytes;
    longer.resize(length + 1, static_cast<uint8_t>(random()));
    const ExactData more(longer, length + 1);
    ByteReader again(more.AsBytes());
    ASSERT_TRUE(SkipPackedMask(again, planeSize) || again.Needed() > length + 1) << "round " << round;
  }
  // Both outcomes were reached often.
  EXPECT_GT(failures, c.rounds / 10);
  EXPECT_LT(failures, c.rounds * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(Streams, SkipPackedMaskRandomTest,
                         ::testing::Values(RandomStreams{400, 20000}, RandomStreams{8000, 2000}),
                         [](const auto& param_info) { return std::to_string(param_info.param.maxNibbles) + "_nibbles"; });

// The same chain as a layer's mask plane: broken data, nothing kept.
TEST(PackedMaskLayer, ZeroCountChainToTheDataEndIsBrokenData) {
  for (const std::vector<uint8_t>& chain : {AlignedZeroChain(), MidByteZeroChain()}) {
    trnwrite::PictureDraft draft{.width = 4, .height = 4};
    draft.layers.push_back(RawLayer(std::vector<uint8_t>(16, 3)));
    draft.layers[0].encodedMask = chain;
    draft.layers[0].maskEncoding = trnwrite::MaskEncoding::packed;
    const std::vector<uint8_t> file = trnwrite::WritePicture(draft);
    CountingAllocator allocator;
    const Decoded decoded = Decode(AsBytes(file), &allocator);
    EXPECT_EQ(decoded.status, DecodeStatus::brokenData);
    EXPECT_EQ(decoded.error.part, PicturePart::maskPlane);
    EXPECT_EQ(allocator.live, 0);
    DecodeStatus status{};
    EXPECT_TRUE(Inspect(AsBytes(file), &status).empty());
    EXPECT_EQ(status, DecodeStatus::brokenData);
  }
}

// The mask plane's length decides where the next layer starts.
TEST(PackedMaskLayer, NextLayerFollowsThePlaneExactly) {
  trnwrite::PictureDraft draft{.width = 4, .height = 4};
  draft.layers.push_back(RawLayer(std::vector<uint8_t>(16, 3)));
  draft.layers[0].encodedMask = std::vector<uint8_t>{0x4A, 0x24, 0x01};  // 3 bytes that account 76 pixels
  draft.layers[0].maskEncoding = trnwrite::MaskEncoding::packed;
  draft.layers.push_back(RawLayer(std::vector<uint8_t>(16, 8)));
  const Decoded decoded = Decode(trnwrite::WritePicture(draft));
  ASSERT_EQ(decoded.status, DecodeStatus::ok);
  EXPECT_EQ(Prefix(decoded.pixels, 16), std::vector<uint8_t>(16, 8));
}

// The bulk path walks nibbles a window at a time and hands over to the exact
// walk once 8 pixels or fewer are owed. A run at every nibble offset (so at
// both alignments) over several windows, with counts 0, 1, 2 and 255, planes
// that end inside the run's span or well after it, and the next layer right
// behind: its pixels show whether the mask ended where the rules say.
TEST(PackedMaskLayer, ARunAtEveryNibbleOffsetMatchesTheLiteralDecoder) {
  int pictures = 0;
  for (uint32_t offset = 0; offset < 90; ++offset) {
    for (uint32_t count : {0u, 1u, 2u, 255u}) {
      std::vector<uint8_t> nibbles;
      for (uint32_t k = 0; k < offset; ++k) nibbles.push_back(static_cast<uint8_t>(k % 2 + 1));  // 1 2 1 2 ...
      nibbles.insert(nibbles.end(), {9, 9, static_cast<uint8_t>(count & 0x0F), static_cast<uint8_t>(count >> 4)});
      for (uint32_t k = 0; k < 70; ++k) nibbles.push_back(static_cast<uint8_t>(k % 2 + 3));  // 3 4 3 4 ...
      std::vector<uint8_t> bytes((nibbles.size() + 1) / 2, 0);
      for (size_t k = 0; k < nibbles.size(); ++k) bytes[k / 2] |= static_cast<uint8_t>(nibbles[k] << (k % 2 * 4));
      // Planes that end before the run, in it, just after it and far after it.
      for (const uint32_t nibblesOwed : {offset + 1, offset + 2, offset + 3, offset + count + 1, offset + count + 30}) {
        const uint32_t planeSize = 4 * nibblesOwed;
        trnwrite::PictureDraft draft{.width = planeSize, .height = 1};
        trnwrite::LayerDraft base = RawLayer(std::vector<uint8_t>(planeSize, 1));
        base.encodedMask = bytes;
        base.maskEncoding = trnwrite::MaskEncoding::packed;
        draft.layers.push_back(base);
        draft.layers.push_back(RawLayer(std::vector<uint8_t>(planeSize, 2)));
        ASSERT_TRUE(MatchesReference(trnwrite::WritePicture(draft)))
            << "offset " << offset << ", count " << count << ", plane " << planeSize;
        ++pictures;
      }
    }
  }
  EXPECT_EQ(pictures, 90 * 4 * 5);
}

}  // namespace
}  // namespace zidiz::testing
