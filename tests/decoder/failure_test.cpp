// Failures: each status, what DescribeError says, that nothing stays
// allocated, and which refusals come before any allocation.
#include <gtest/gtest.h>

#include "tests/decoder/test_support.h"

namespace zidiz::testing {
namespace {

using trnwrite::LayerDraft;
using trnwrite::PictureDraft;

// Builds a picture with no layer data. `layerCount` goes into the header as given, whatever the
// empty layer list holds, and `total` then cuts the file or pads it with zeros. With the default
// of 160 the result is exactly one header.
std::vector<uint8_t> Header(uint32_t width, uint32_t height, uint32_t layerCount, size_t total = 160) {
  PictureDraft draft{.width = width, .height = height, .layerCount = layerCount};
  std::vector<uint8_t> file = trnwrite::WritePicture(draft);
  file.resize(total, 0);
  return file;
}

// Pins the header bound from both sides: 159 bytes are refused and 160 bytes with a layer count of
// 0 decode. Each length gets its own allocator, so the count of 0 requests holds for that length
// alone. Inspect has to reach the same status as Decode.
TEST(Failure, ShortDataIsNotAPictureBeforeAnyAllocation) {
  const std::vector<uint8_t> full = Header(4, 4, 0);
  for (size_t length : {size_t{0}, size_t{1}, size_t{100}, size_t{159}}) {
    CountingAllocator allocator;
    const Decoded decoded = Decode(Bytes(full.data(), length), &allocator);
    EXPECT_EQ(decoded.status, DecodeStatus::notAPicture) << length;
    EXPECT_EQ(decoded.error.part, PicturePart::header);
    EXPECT_EQ(allocator.requests, 0u);
    DecodeStatus status{};
    Inspect(Bytes(full.data(), length), &status);
    EXPECT_EQ(status, DecodeStatus::notAPicture);
  }
  const Decoded decoded = Decode(Bytes(full.data(), 159));
  EXPECT_EQ(Describe(decoded.error), "the data is 159 bytes, shorter than the 160-byte header");
  EXPECT_EQ(Decode(Bytes(full.data(), 160)).status, DecodeStatus::ok);
}

struct GeometryCase {
  const char* name;
  uint32_t width;
  uint32_t height;
};

// Sizes whose 32-bit arithmetic would wrap. The stride is the width rounded up to a multiple of 4,
// the plane is stride times height, and the pixel block adds 256 bytes of slack to the plane.
class GeometryOverflowTest : public ::testing::TestWithParam<GeometryCase> {};

// A wrapped size would ask for a block far too small for the picture, so the refusal must come
// before the first request. The part is `geometry`, not `header`, because all 160 header bytes are
// present.
TEST_P(GeometryOverflowTest, IsBrokenDataBeforeAnyAllocation) {
  CountingAllocator allocator;
  const Decoded decoded = Decode(AsBytes(Header(GetParam().width, GetParam().height, 0)), &allocator);
  EXPECT_EQ(decoded.status, DecodeStatus::brokenData);
  EXPECT_EQ(decoded.error.part, PicturePart::geometry);
  EXPECT_EQ(allocator.requests, 0u);
  EXPECT_TRUE(MatchesReference(Header(GetParam().width, GetParam().height, 0)));
}

// 0xFFFFFFFD rounds up to 0x100000000, one more than 32 bits hold. With height 0 the plane would
// be empty, yet the stride alone is enough to refuse. 0x10000 times 0x10000 is also 0x100000000.
// The last two strides fit, and only the slack overflows: 0xFFFFFF00 + 0x100 is exactly
// 0x100000000.
INSTANTIATE_TEST_SUITE_P(Sizes, GeometryOverflowTest,
                         ::testing::Values(GeometryCase{"stride_wraps", 0xFFFFFFFD, 1},
                                           GeometryCase{"stride_wraps_height_0", 0xFFFFFFFF, 0},
                                           GeometryCase{"plane_wraps", 0x10000, 0x10000},
                                           GeometryCase{"block_wraps_exactly", 0xFFFFFF00, 1},
                                           GeometryCase{"block_wraps", 0xFFFFFFFC, 1}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The largest plane whose block still fits in 32 bits is asked for, and a
// refusal is reported as out of memory.
TEST(Failure, LargestBlockIsRequestedAndItsRefusalIsOutOfMemory) {
  // 0xFFFFFEFC is already a multiple of 4, and adding 0x100 of slack gives 0xFFFFFFFC, the
  // 4294967292 of the message. The allocator's limit of 1 MiB lets the 1068-byte block through and
  // refuses this one, so the first block has to be released again for `live` to be 0.
  CountingAllocator allocator;
  allocator.largest = 1 << 20;
  const Decoded decoded = Decode(AsBytes(Header(0xFFFFFEFC, 1, 0)), &allocator);
  EXPECT_EQ(decoded.status, DecodeStatus::outOfMemory);
  EXPECT_EQ(allocator.sizes, (std::vector<uint32_t>{1068, 0xFFFFFFFC}));
  EXPECT_EQ(allocator.live, 0);
  EXPECT_EQ(Describe(decoded.error), "no memory for a block of 4294967292 bytes");
}

// The shared sample for the memory and truncation tests. Width 6 gives a stride of 8, so each
// plane is 8 * 4 = 32 bytes. The run-length layer holds one value throughout and shrinks to 3
// bytes. The cut positions and expected offsets below depend on these sizes, so a change here
// means working them out again.
std::vector<uint8_t> ThreeLayerPicture() {
  PictureDraft draft{.width = 6, .height = 4};
  draft.palette = trnwrite::MakePalette(2);
  draft.layers.push_back(RawLayer(std::vector<uint8_t>(32, 1)));
  draft.layers.push_back(RawLayer(std::vector<uint8_t>(32, 2)));
  draft.layers[1].pixelEncoding = trnwrite::PixelEncoding::runLength;
  draft.layers.push_back(RawLayer(std::vector<uint8_t>(32, 3)));
  draft.layers[2].tone = 3;
  return trnwrite::WritePicture(draft);
}

// `failAt` counts requests from 1, and `size` is the byte count of the request that is refused.
struct OutOfMemoryCase {
  uint32_t failAt;
  uint32_t size;
};

class OutOfMemoryTest : public ::testing::TestWithParam<OutOfMemoryCase> {};

// Failing the second request is the case that can leak, since the first block is already held.
// `requests` equal to `failAt` shows that nothing more is asked for after a refusal.
TEST_P(OutOfMemoryTest, ReleasesWhatWasAllocated) {
  CountingAllocator allocator;
  allocator.failAt = GetParam().failAt;
  const Decoded decoded = Decode(AsBytes(ThreeLayerPicture()), &allocator);
  EXPECT_EQ(decoded.status, DecodeStatus::outOfMemory);
  EXPECT_EQ(decoded.error.part, PicturePart::outputBlock);
  EXPECT_EQ(decoded.error.needed, GetParam().size);
  EXPECT_EQ(allocator.requests, GetParam().failAt);
  EXPECT_EQ(allocator.live, 0);
  EXPECT_EQ(decoded.liveAfterDecode, 0);
}

// The second block is the 32-byte plane plus its 256 bytes of slack.
INSTANTIATE_TEST_SUITE_P(Requests, OutOfMemoryTest,
                         ::testing::Values(OutOfMemoryCase{1, 1068}, OutOfMemoryCase{2, 32 + 256}));

// A picture cut at a layer part's boundary, and the message that names it.
struct TruncationCase {
  const char* name;
  size_t length;  // of ThreeLayerPicture(), cut here
  PicturePart part;
  // Counted from 0, so it is also the number of whole layers before the cut. The picture's own
  // colour table belongs to no layer and is reported with 0.
  uint32_t layer;
  const char* text;
};

class TruncationTest : public ::testing::TestWithParam<TruncationCase> {};

// Decode and Inspect must blame the same part. In the messages the first number is where the part
// would have to end, not where it starts: the base header begins at 1184 and needs 16 bytes, hence
// offset 1200 of 1190.
TEST_P(TruncationTest, NamesThePartThatRunsOut) {
  std::vector<uint8_t> file = ThreeLayerPicture();
  file.resize(GetParam().length);
  CountingAllocator allocator;
  const Decoded decoded = Decode(AsBytes(file), &allocator);
  EXPECT_EQ(decoded.status, DecodeStatus::brokenData);
  EXPECT_EQ(decoded.error.part, GetParam().part);
  EXPECT_EQ(decoded.error.layer, GetParam().layer);
  EXPECT_EQ(decoded.error.length, file.size());
  EXPECT_EQ(Describe(decoded.error), GetParam().text);
  EXPECT_EQ(allocator.live, 0);
  DecodeError inspected;
  DecodeStatus status{};
  const std::vector<LayerLayout> layers = Inspect(AsBytes(file), &status, &inspected);
  EXPECT_EQ(status, DecodeStatus::brokenData);
  EXPECT_EQ(inspected.part, GetParam().part);
  EXPECT_EQ(layers.size(), GetParam().layer);  // the whole layers before it are reported
}

// Layers: 1184 header 16 + raw 32 = 1232; 1232 + 16 + run 2,2,32 = 1251; 1251 + 16 + 32 = 1299.
INSTANTIATE_TEST_SUITE_P(
    Cuts, TruncationTest,
    ::testing::Values(
        TruncationCase{"colour_table", 1000, PicturePart::palette, 0,
                       "the colour table runs past the end of the data (offset 1184 of 1000)"},
        TruncationCase{"base_header", 1190, PicturePart::layerHeader, 0,
                       "layer 0 header runs past the end of the data (offset 1200 of 1190)"},
        TruncationCase{"second_header", 1240, PicturePart::layerHeader, 1,
                       "layer 1 header runs past the end of the data (offset 1248 of 1240)"},
        TruncationCase{"third_plane", 1290, PicturePart::pixelPlane, 2,
                       "layer 2 pixel plane runs past the end of the data (offset 1299 of 1290)"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Failure, HeaderSizeOrColourTablePointingOutside) {
  PictureDraft draft{.width = 4, .height = 1};
  draft.layers.push_back(RawLayer({1, 2, 3, 4}));
  draft.layers.push_back(RawLayer({5, 6, 7, 8}));
  std::vector<uint8_t> file = trnwrite::WritePicture(draft);
  ASSERT_EQ(file.size(), 200u);
  // Layer 1 starts at 160 + 16 + 4 = 180. The field is little-endian, so its fourth byte is the
  // top one and turns 16 into 0xFF000010.
  file[180 + 3] = 0xFF;  // layer 1's headerSize: 0xFF000010
  Decoded decoded = Decode(file);
  EXPECT_EQ(decoded.status, DecodeStatus::brokenData);
  EXPECT_EQ(decoded.error.part, PicturePart::layerHeader);
  EXPECT_EQ(decoded.error.layer, 1u);
  EXPECT_EQ(decoded.error.needed, 180u + 0xFF000010);

  draft.layers[1].headerSize = 16;
  // The override sets the flag without adding a table to the file, which stays at 200 bytes. The
  // table would follow the layer's header, so its end is 180 + 16 + 1024 = 1220.
  draft.layers[1].flagsOverride = LAYER_HAS_PALETTE;
  decoded = Decode(trnwrite::WritePicture(draft));
  EXPECT_EQ(decoded.status, DecodeStatus::brokenData);
  EXPECT_EQ(decoded.error.part, PicturePart::layerPalette);
  EXPECT_EQ(Describe(decoded.error), "layer 1 colour table runs past the end of the data (offset 1220 of 200)");

  // Replaces the palette flag, so only the mask is missing now. The file already ends with the
  // layer, and the mask overruns it by a single byte.
  draft.layers[1].flagsOverride = LAYER_HAS_MASK;
  decoded = Decode(trnwrite::WritePicture(draft));
  EXPECT_EQ(decoded.status, DecodeStatus::brokenData);
  EXPECT_EQ(Describe(decoded.error), "layer 1 mask plane runs past the end of the data (offset 201 of 200)");
}

// The layer fields at offsets 4, 8 and 12 are read whatever headerSize says,
// so they must lie in the data even when headerSize is smaller.
TEST(Failure, ShortHeaderSizeStillNeedsAllSixteenFieldBytes) {
  // With no pixels, the file is the header and one set of layer fields, 160 + 16 = 176 bytes.
  // Cutting one byte leaves the 4 bytes that `headerSize` claims intact but damages the last
  // field.
  PictureDraft draft{.width = 0, .height = 0};
  draft.layers.push_back(RawLayer({}));
  draft.layers[0].headerSize = 4;
  std::vector<uint8_t> file = trnwrite::WritePicture(draft);
  ASSERT_EQ(file.size(), 176u);
  EXPECT_EQ(Decode(file).status, DecodeStatus::ok);
  file.resize(175);
  const Decoded decoded = Decode(file);
  EXPECT_EQ(decoded.status, DecodeStatus::brokenData);
  EXPECT_EQ(decoded.error.part, PicturePart::layerHeader);
}

// Four billion layers that occupy no bytes must not make the decoder spin;
// once layers do occupy bytes, the data's end stops the walk.
TEST(Failure, FourBillionEmptyLayersFinish) {
  PictureDraft draft{.width = 0, .height = 7, .layerCount = 0xFFFFFFFF};
  // None of these flags makes an empty layer occupy bytes. A colour table would, so its flag is
  // left out.
  for (uint32_t flags : {0u, LAYER_HAS_MASK, LAYER_HAS_MASK | LAYER_MASK_PACKED | LAYER_PIXELS_PACKED}) {
    draft.layers = {RawLayer({})};
    // A layer that advances by 0 bytes leaves the walk at offset 160, where the same fields are
    // read again for each further layer. Inspect reports such repeats as one layer, which keeps
    // its list from growing with the count.
    draft.layers[0].headerSize = 0;
    draft.layers[0].flagsOverride = flags;
    // Key and tone are zeroed for the width 4 case below, where layers start 4 bytes apart and
    // read each other's fields. With zero flags too, all 40 bytes after the picture header are 0,
    // so each of those layers again has `headerSize` 0 and no flags.
    draft.layers[0].key = 0;
    draft.layers[0].tone = 0;
    draft.trailer = std::vector<uint8_t>(24, 0);
    const std::vector<uint8_t> file = trnwrite::WritePicture(draft);
    ASSERT_EQ(file.size(), 200u);
    CountingAllocator allocator;
    const Decoded decoded = Decode(AsBytes(file), &allocator);
    EXPECT_EQ(decoded.status, DecodeStatus::ok) << flags;
    EXPECT_EQ(decoded.geometry.planeSize, 0u);
    // Width 0 makes the plane empty, so the block is nothing but its 256 bytes of slack, still
    // zero.
    EXPECT_EQ(decoded.pixels, std::vector<uint8_t>(256, 0));
    DecodeStatus status{};
    EXPECT_EQ(Inspect(AsBytes(file), &status).size(), 1u);
    EXPECT_EQ(status, DecodeStatus::ok);
  }
  // Width 4, headerSize 0: every layer is its own 4-byte plane, so the walk
  // steps through the data and runs out.
  draft.width = 4;
  draft.height = 1;
  draft.layers[0].flagsOverride = 0;
  // An empty encoded plane keeps the writer from adding 4 pixel bytes, so the file stays at 200.
  // Layer 6 is the last whose fields fit, ending at 160 + 6 * 4 + 16 = 200.
  draft.layers[0].encodedPixels = std::vector<uint8_t>{};
  CountingAllocator allocator;
  const Decoded decoded = Decode(AsBytes(trnwrite::WritePicture(draft)), &allocator);
  EXPECT_EQ(decoded.status, DecodeStatus::brokenData);
  EXPECT_EQ(decoded.error.part, PicturePart::layerHeader);
  EXPECT_EQ(decoded.error.layer, 7u);  // its fields would end at 160 + 7 * 4 + 16 > 200
  EXPECT_EQ(allocator.live, 0);
}

// The returned length is that of the whole message without its NUL, however little was stored. A
// caller can therefore measure with a null buffer of size 0 first. The 12-byte buffer receives 11
// characters and a NUL.
TEST(DescribeError, ReportsItsLengthAndTruncatesSafely) {
  DecodeError error{DecodeStatus::brokenData, PicturePart::pixelPlane, 3, 5120, 5000};
  const std::string full = "layer 3 pixel plane runs past the end of the data (offset 5120 of 5000)";
  EXPECT_EQ(DescribeError(error, nullptr, 0), full.size());
  char text[12];
  EXPECT_EQ(DescribeError(error, text, sizeof text), full.size());
  EXPECT_EQ(std::string(text), full.substr(0, sizeof text - 1));
  EXPECT_EQ(Describe(error), full);
  // The needed size is a 64-bit value: 0x100000000 must print as 4294967296 and not wrap to 0.
  EXPECT_EQ(Describe(DecodeError{DecodeStatus::brokenData, PicturePart::geometry, 0, 0x100000000ull, 160}),
            "a plane of 4294967296 pixels with its slack does not fit in 32 bits");
}

// The texts are compared by content, so rewording one of them means changing it here as well.
TEST(StatusText, NamesEachStatus) {
  EXPECT_STREQ(StatusText(DecodeStatus::ok), "ok");
  EXPECT_STREQ(StatusText(DecodeStatus::notAPicture), "not a picture");
  EXPECT_STREQ(StatusText(DecodeStatus::brokenData), "broken data");
  EXPECT_STREQ(StatusText(DecodeStatus::outOfMemory), "out of memory");
}

}  // namespace
}  // namespace zidiz::testing
