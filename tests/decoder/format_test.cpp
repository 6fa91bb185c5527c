// The container: header, geometry, colour tables, the layer walk and the
// output blocks, and what the format leaves for us to fill.
#include <gtest/gtest.h>

#include <numeric>

#include "decoder/plane_kernels.h"
#include "tests/decoder/test_support.h"

namespace zidiz::testing {
namespace {

using trnwrite::LayerDraft;
using trnwrite::PictureDraft;

std::vector<uint8_t> Iota(size_t count, uint8_t first = 1) {
  std::vector<uint8_t> values(count);
  std::iota(values.begin(), values.end(), first);
  return values;
}

uint32_t InfoLe32(const Decoded& decoded, size_t at) { return ReadLe32(decoded.info.data() + at); }
uint32_t InfoLe16(const Decoded& decoded, size_t at) { return uint32_t{decoded.info[at]} | uint32_t{decoded.info[at + 1]} << 8; }

TEST(DecodePicture, OneRawLayerFillsBothBlocks) {
  PictureDraft draft{.width = 5, .height = 2};
  draft.layers.push_back(RawLayer(Iota(16)));
  CountingAllocator allocator;
  const Decoded decoded = Decode(AsBytes(trnwrite::WritePicture(draft)), &allocator);
  ASSERT_EQ(decoded.status, DecodeStatus::ok);
  EXPECT_EQ(allocator.sizes, (std::vector<uint32_t>{1068, 16 + 256}));  // info block first
  EXPECT_EQ(decoded.liveAfterDecode, 2);

  EXPECT_EQ(InfoLe32(decoded, 0), 40u);   // biSize
  EXPECT_EQ(InfoLe32(decoded, 4), 5u);    // biWidth
  EXPECT_EQ(InfoLe32(decoded, 8), 2u);    // biHeight, positive: bottom-up
  EXPECT_EQ(InfoLe16(decoded, 12), 1u);   // biPlanes
  EXPECT_EQ(InfoLe16(decoded, 14), 8u);   // biBitCount
  EXPECT_EQ(InfoLe32(decoded, 16), 0u);   // BI_RGB
  EXPECT_EQ(InfoLe32(decoded, 20), 0u);   // biSizeImage
  EXPECT_EQ(InfoLe32(decoded, 24), 1u);   // biXPelsPerMeter
  EXPECT_EQ(InfoLe32(decoded, 28), 1u);   // biYPelsPerMeter
  EXPECT_EQ(InfoLe32(decoded, 32), 256u); // biClrUsed
  EXPECT_EQ(InfoLe32(decoded, 36), 0u);   // biClrImportant
  // No colour table in the picture: a grey ramp, and zero spare bytes.
  for (uint32_t k = 0; k < 256; ++k) {
    EXPECT_EQ(InfoLe32(decoded, 40 + 4 * k), k | k << 8 | k << 16) << "entry " << k;
  }
  EXPECT_EQ(InfoLe32(decoded, 1064), 0u);

  EXPECT_EQ(decoded.geometry.width, 5u);
  EXPECT_EQ(decoded.geometry.height, 2u);
  EXPECT_EQ(decoded.geometry.stride, 8u);
  EXPECT_EQ(decoded.geometry.planeSize, 16u);
  const std::vector<uint8_t> plane = Iota(16);
  EXPECT_TRUE(std::equal(plane.begin(), plane.end(), decoded.pixels.begin()));  // filler columns too
  EXPECT_TRUE(std::all_of(decoded.pixels.begin() + 16, decoded.pixels.end(), [](uint8_t b) { return b == 0; }));
}

TEST(DecodePicture, GlobalColourTableIsCopiedAndMovesTheFirstLayer) {
  PictureDraft draft{.width = 4, .height = 1};
  draft.palette = trnwrite::MakePalette(42);
  draft.layers.push_back(RawLayer({9, 8, 7, 6}));
  const std::vector<uint8_t> file = trnwrite::WritePicture(draft);
  const Decoded decoded = Decode(file);
  ASSERT_EQ(decoded.status, DecodeStatus::ok);
  EXPECT_TRUE(std::equal(file.begin() + 160, file.begin() + 1184, decoded.info.begin() + 40));
  EXPECT_EQ(InfoLe32(decoded, 1064), 0u);
  EXPECT_EQ(Prefix(decoded.pixels, 4), (std::vector<uint8_t>{9, 8, 7, 6}));
}

TEST(DecodePicture, NoLayersGivesZeroPixels) {
  PictureDraft draft{.width = 7, .height = 3};
  draft.palette = trnwrite::MakePalette(1);
  const Decoded decoded = Decode(trnwrite::WritePicture(draft));
  ASSERT_EQ(decoded.status, DecodeStatus::ok);
  ASSERT_EQ(decoded.pixels.size(), 24u + 256);
  EXPECT_TRUE(std::all_of(decoded.pixels.begin(), decoded.pixels.end(), [](uint8_t b) { return b == 0; }));
}

// Hands out blocks `shift` bytes past a 64-byte boundary, filled with 0xCD.
struct ShiftedBlocks {
  uint32_t shift;
  std::vector<std::vector<uint8_t>> blocks;

  static void* Allocate(uint32_t size, void* context) {
    auto* self = static_cast<ShiftedBlocks*>(context);
    std::vector<uint8_t>& block = self->blocks.emplace_back(size_t{size} + 128, 0xCD);
    const auto address = reinterpret_cast<uintptr_t>(block.data());
    return block.data() + ((64 - address % 64) % 64 + self->shift);
  }
  static void Release(void*, void*) {}
};

// A picture's only raw layer, when it is larger than the streamed copy's
// threshold, is copied with streaming stores in aligned pieces, with a head
// and a tail around them. Whatever the alignment of the data and the pixel
// block, every pixel arrives in its place and the slack stays zero.
TEST(DecodePicture, LargeSoleRawLayerArrivesWholeAtAnyAlignment) {
  // The smallest square past the threshold whose stride is not a multiple of 64.
  uint32_t side = 1;
  while (PlaneBytes(side, side) <= StreamedCopyThreshold() || side % 64 == 0) ++side;
  PictureDraft draft{.width = side, .height = side};
  const size_t planeSize = PlaneBytes(draft.width, draft.height);
  std::vector<uint8_t> plane(planeSize);
  for (size_t k = 0; k < planeSize; ++k) plane[k] = static_cast<uint8_t>(k * 7 + k / 251);
  draft.layers.push_back(RawLayer(plane));
  const std::vector<uint8_t> file = trnwrite::WritePicture(draft);
  for (const uint32_t dataShift : {0u, 9u}) {
    std::vector<uint8_t> shifted(dataShift, 0);
    shifted.insert(shifted.end(), file.begin(), file.end());
    const Bytes picture = Bytes(shifted).subspan(dataShift);
    for (const uint32_t blockShift : {0u, 15u}) {
      ShiftedBlocks blocks{blockShift, {}};
      DecodedPicture decoded{};
      ASSERT_EQ(DecodePicture(picture, BlockAllocator{&ShiftedBlocks::Allocate, &ShiftedBlocks::Release, &blocks},
                              &decoded),
                DecodeStatus::ok);
      const std::string where = "data shift " + std::to_string(dataShift) + ", block shift " + std::to_string(blockShift);
      EXPECT_TRUE(std::equal(plane.begin(), plane.end(), decoded.pixels)) << where;
      EXPECT_TRUE(std::all_of(decoded.pixels + planeSize, decoded.pixels + planeSize + kPixelSlack,
                              [](uint8_t b) { return b == 0; }))
          << where;
    }
  }
}

struct StrideCase {
  uint32_t width;
  uint32_t stride;
};

class StrideTest : public ::testing::TestWithParam<StrideCase> {};

// A width that is not a multiple of 4 is padded; the filler bytes are pixels
// like any other and a raw mask plane is (planeSize + 7) / 8 bytes.
TEST_P(StrideTest, RowsArePaddedToFourAndMasksFollow) {
  const auto [width, stride] = GetParam();
  const uint32_t height = 3;
  PictureDraft draft{.width = width, .height = height};
  LayerDraft base = RawLayer(Iota(size_t{stride} * height));
  base.maskBits = std::vector<uint8_t>(size_t{stride} * height, 1);
  draft.layers.push_back(base);
  draft.layers.push_back(RawLayer(std::vector<uint8_t>(size_t{stride} * height, 0xAA)));
  draft.layers[1].key = 0xAA;  // invisible: only its position is checked
  std::vector<trnwrite::WrittenLayer> where;
  const std::vector<uint8_t> file = trnwrite::WritePicture(draft, &where);
  const Decoded decoded = Decode(file);
  ASSERT_EQ(decoded.status, DecodeStatus::ok);
  EXPECT_EQ(decoded.geometry.stride, stride);
  EXPECT_EQ(decoded.geometry.planeSize, stride * height);
  const std::vector<uint8_t> plane = Iota(size_t{stride} * height);
  EXPECT_TRUE(std::equal(plane.begin(), plane.end(), decoded.pixels.begin()));
  const std::vector<LayerLayout> layers = Inspect(AsBytes(file));
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0].end - layers[0].maskStart, (size_t{stride} * height + 7) / 8);
  EXPECT_EQ(layers[1].headerStart, where[1].headerStart);
  EXPECT_EQ(layers[1].end, file.size());
}

INSTANTIATE_TEST_SUITE_P(Widths, StrideTest,
                         ::testing::Values(StrideCase{0, 0}, StrideCase{1, 4}, StrideCase{4, 4}, StrideCase{5, 8},
                                           StrideCase{8, 8}, StrideCase{70, 72}));

// headerSize decides where the layer's body starts, whatever its extra bytes
// hold; below 16 the body starts inside the header fields.
struct HeaderSizeCase {
  uint32_t headerSize;
  bool layerPalette;
};

// GoogleTest prints a case it has no printer for as raw bytes, padding
// included, which valgrind reports as uninitialised; the padded cases of
// these tests print their fields.
void PrintTo(const HeaderSizeCase& c, std::ostream* out) {
  *out << "headerSize " << c.headerSize << (c.layerPalette ? " with a layer colour table" : "");
}

class HeaderSizeTest : public ::testing::TestWithParam<HeaderSizeCase> {};

TEST_P(HeaderSizeTest, BodyStartsHeaderSizeBytesIn) {
  const auto [headerSize, layerPalette] = GetParam();
  PictureDraft draft{.width = 4, .height = 4};
  LayerDraft base = RawLayer(Iota(16, 100));
  base.headerSize = headerSize;
  base.headerFill = 0xC3;
  if (layerPalette) base.palette = trnwrite::MakePalette(9);
  draft.layers.push_back(base);
  draft.layers.push_back(RawLayer(Iota(16, 50)));
  draft.layers[1].tone = 8;
  const std::vector<uint8_t> file = trnwrite::WritePicture(draft);
  const size_t pixelStart = 160 + headerSize + (layerPalette ? 1024 : 0);
  const Decoded decoded = Decode(file);
  ASSERT_EQ(decoded.status, DecodeStatus::ok);
  const ReferenceResult reference = ReferenceDecode(AsBytes(file));
  EXPECT_EQ(decoded.pixels, reference.pixels);
  const std::vector<LayerLayout> layers = Inspect(AsBytes(file));
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0].pixelStart, pixelStart);
  EXPECT_EQ(layers[0].header.headerSize, headerSize);
  EXPECT_EQ(layers[1].headerStart, pixelStart + 16);
  // Layer 1 at tone 8 over a base that is the 16 bytes at pixelStart, whatever they are.
  for (size_t k = 0; k < 16; ++k) {
    const bool toned = kReferenceToneMatrix[3 - k / 4][k % 4] <= 8;
    EXPECT_EQ(decoded.pixels[k], toned ? 50 + k : file[pixelStart + k]) << "pixel " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, HeaderSizeTest,
                         ::testing::Values(HeaderSizeCase{16, false}, HeaderSizeCase{48, false},
                                           HeaderSizeCase{48, true},
                                           HeaderSizeCase{8, false}, HeaderSizeCase{8, true}));

TEST(DecodePicture, FlagsAndKeyAndToneAreReadEvenWhenHeaderSizeIsShort) {
  // headerSize 0: the plane's first 16 bytes are the header fields themselves.
  PictureDraft draft{.width = 4, .height = 4};
  draft.layers.push_back(RawLayer(Iota(16)));
  draft.layers.push_back(RawLayer(std::vector<uint8_t>(16, 0x11)));
  draft.layers[1].headerSize = 0;
  draft.layers[1].key = 0x11;  // so the layer draws nothing if its key is honoured
  draft.layers[1].tone = 16;
  const std::vector<uint8_t> file = trnwrite::WritePicture(draft);
  const Decoded decoded = Decode(file);
  ASSERT_EQ(decoded.status, DecodeStatus::ok);
  // Header bytes 0 to 15 of layer 1 are its pixels; all differ from the key
  // except the key field's own first byte (0x11) at index 8.
  for (size_t k = 0; k < 16; ++k) {
    const uint8_t value = file[176 + 16 + k];
    EXPECT_EQ(decoded.pixels[k], value == 0x11 ? k + 1 : value) << "pixel " << k;
  }
}

// Flag bits the format does not define, picture flag bits 1 to 7, the ignored
// header bytes and the magic change nothing.
struct IgnoredBitsCase {
  const char* name;
  uint32_t layerFlags;
  uint8_t pictureFlags;
  uint8_t headerFill;
};

void PrintTo(const IgnoredBitsCase& c, std::ostream* out) { *out << c.name; }

class IgnoredBitsTest : public ::testing::TestWithParam<IgnoredBitsCase> {};

PictureDraft MixedPicture() {
  PictureDraft draft{.width = 6, .height = 5};
  std::vector<uint8_t> base(40);
  for (size_t k = 0; k < base.size(); ++k) base[k] = static_cast<uint8_t>(k * 7 % 5);
  draft.layers.push_back(RawLayer(base));
  draft.layers[0].pixelEncoding = trnwrite::PixelEncoding::runLength;
  draft.layers[0].maskBits = std::vector<uint8_t>(40, 1);
  draft.layers[0].maskEncoding = trnwrite::MaskEncoding::packed;
  draft.layers.push_back(RawLayer(std::vector<uint8_t>(40, 3)));
  draft.layers[1].tone = 5;
  draft.layers[1].maskBits = std::vector<uint8_t>(40, 0);
  return draft;
}

TEST_P(IgnoredBitsTest, ChangeNothing) {
  const Decoded plain = Decode(trnwrite::WritePicture(MixedPicture()));
  ASSERT_EQ(plain.status, DecodeStatus::ok);
  PictureDraft draft = MixedPicture();
  for (LayerDraft& layer : draft.layers) layer.extraFlags = GetParam().layerFlags;
  draft.extraPictureFlags = GetParam().pictureFlags;
  draft.headerFill = GetParam().headerFill;
  std::vector<uint8_t> file = trnwrite::WritePicture(draft);
  file[0] = 'X';
  const Decoded varied = Decode(file);
  ASSERT_EQ(varied.status, DecodeStatus::ok);
  EXPECT_EQ(varied.pixels, plain.pixels);
  EXPECT_EQ(varied.info, plain.info);
}

INSTANTIATE_TEST_SUITE_P(Bits, IgnoredBitsTest,
                         ::testing::Values(IgnoredBitsCase{"layer_0x04_0x08", 0x0C, 0, 0},
                                           IgnoredBitsCase{"layer_0x40_and_up", 0xFFFFFFC0, 0, 0},
                                           IgnoredBitsCase{"picture_bits_1_to_7", 0, 0xFE, 0},
                                           IgnoredBitsCase{"ignored_header_bytes", 0, 0, 0xA5}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(DecodePicture, MaskPackedWithoutMaskMeansNoMaskPlane) {
  PictureDraft draft{.width = 4, .height = 2};
  draft.layers.push_back(RawLayer({1, 2, 3, 4, 5, 6, 7, 8}));
  draft.layers[0].extraFlags = LAYER_MASK_PACKED;
  draft.layers.push_back(RawLayer({9, 9, 9, 9, 9, 9, 9, 9}));
  const std::vector<uint8_t> file = trnwrite::WritePicture(draft);
  const std::vector<LayerLayout> layers = Inspect(AsBytes(file));
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0].end, layers[0].maskStart);
  EXPECT_EQ(layers[1].headerStart, 160u + 16 + 8);
  const Decoded decoded = Decode(file);
  ASSERT_EQ(decoded.status, DecodeStatus::ok);
  EXPECT_EQ(decoded.pixels[0], 9);
}

// Every part's byte range on a picture that uses all of them.
TEST(InspectPicture, ReportsTheByteRangeOfEveryPart) {
  PictureDraft draft{.width = 9, .height = 3};  // stride 12, 36 pixels
  draft.palette = trnwrite::MakePalette(5);
  std::vector<uint8_t> pixels(36);
  for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<uint8_t>(k / 5);
  LayerDraft a = RawLayer(pixels);
  a.maskBits = std::vector<uint8_t>(36, 1);  // raw: 5 bytes
  LayerDraft b = RawLayer(pixels);
  b.pixelEncoding = trnwrite::PixelEncoding::runLength;
  b.headerSize = 48;
  b.palette = trnwrite::MakePalette(6);
  b.key = 3;
  b.tone = 12;
  LayerDraft c = RawLayer(pixels);
  c.maskBits = std::vector<uint8_t>(36, 0);
  c.maskEncoding = trnwrite::MaskEncoding::packed;
  c.flagsOverride = LAYER_HAS_MASK | LAYER_MASK_PACKED | 0x80;
  LayerDraft d = RawLayer(pixels);
  d.encodedPixels = std::vector<uint8_t>{0, 0, 40};  // one run that spills into the slack
  d.pixelEncoding = trnwrite::PixelEncoding::runLength;
  d.encodedMask = std::vector<uint8_t>{0x11, 0x00, 0x11, 0x09};  // a zero-count run, then 9 nibbles
  d.maskEncoding = trnwrite::MaskEncoding::packed;
  draft.layers = {a, b, c, d};
  const std::vector<uint8_t> file = trnwrite::WritePicture(draft);

  DecodeStatus status{};
  const std::vector<LayerLayout> layers = Inspect(AsBytes(file), &status);
  ASSERT_EQ(status, DecodeStatus::ok);
  ASSERT_EQ(layers.size(), 4u);
  // header, colour table, pixel plane, mask plane, end: worked out by hand.
  // b's plane is seven runs of 5 and a closing 7, 7, 1 (24 bytes); c's
  // packed mask is one run of nine 0 nibbles (2 bytes).
  const size_t expected[4][5] = {{1184, 1200, 1200, 1236, 1241},
                                 {1241, 1289, 2313, 2337, 2337},
                                 {2337, 2353, 2353, 2389, 2391},
                                 {2391, 2407, 2407, 2410, 2414}};
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(layers[k].index, k);
    EXPECT_EQ(layers[k].headerStart, expected[k][0]) << "layer " << k;
    EXPECT_EQ(layers[k].paletteStart, expected[k][1]) << "layer " << k;
    EXPECT_EQ(layers[k].pixelStart, expected[k][2]) << "layer " << k;
    EXPECT_EQ(layers[k].maskStart, expected[k][3]) << "layer " << k;
    EXPECT_EQ(layers[k].end, expected[k][4]) << "layer " << k;
  }
  EXPECT_EQ(file.size(), 2414u);
  EXPECT_EQ(layers[1].header.key, 3u);
  EXPECT_EQ(layers[1].header.tone, 12u);
  EXPECT_EQ(layers[1].header.headerSize, 48u);
  EXPECT_EQ(layers[2].header.flags, LAYER_HAS_MASK | LAYER_MASK_PACKED | 0x80);
}

// The two queries a host makes before decoding: recognition looks at three
// bytes only, the size query at the header's width and height only.
TEST(HostQueries, RecognitionTakesTheFirstThreeBytesOnly) {
  const std::vector<uint8_t> head = {'T', 'R', 'N', 'x'};
  EXPECT_TRUE(HasPictureMagic(Bytes(head.data(), 3)));
  EXPECT_TRUE(HasPictureMagic(Bytes(head)));
  EXPECT_FALSE(HasPictureMagic(Bytes(head.data(), 2)));
  EXPECT_FALSE(HasPictureMagic(Bytes()));
  for (const std::vector<uint8_t>& other : {std::vector<uint8_t>{'t', 'r', 'n'}, std::vector<uint8_t>{'T', 'R', 'X'},
                                           std::vector<uint8_t>{'X', 'R', 'N'}}) {
    EXPECT_FALSE(HasPictureMagic(Bytes(other)));
  }
}

TEST(HostQueries, SizeComesFromTheHeaderAlone) {
  std::vector<uint8_t> header(kPictureHeaderSize, 0xEE);  // no magic, nonsense flags and layer count
  header[136] = 0x40;
  header[137] = 0x01;
  header[140] = 200;
  uint32_t width = 7;
  uint32_t height = 7;
  ASSERT_EQ(QueryPictureSize(Bytes(header), &width, &height), DecodeStatus::ok);
  EXPECT_EQ(width, 0xEEEE0140u);
  EXPECT_EQ(height, 0xEEEEEEC8u);

  width = height = 7;
  EXPECT_EQ(QueryPictureSize(Bytes(header.data(), kPictureHeaderSize - 1), &width, &height),
            DecodeStatus::notAPicture);
  EXPECT_EQ(width, 7u);
  EXPECT_EQ(height, 7u);
}

}  // namespace
}  // namespace zidiz::testing
