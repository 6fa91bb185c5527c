// The host view's conversions against the literal decoder and the pictures'
// own drafts: top-down rows without filler, colours in RGB and RGBA, the
// layers' own planes and the failure line.
#include "decoder/host_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/decoder/test_support.h"

namespace zidiz::testing {
namespace {

struct ViewCase {
  const char* name;
  uint32_t width;
  uint32_t height;
  bool palette;
};

// Odd widths leave filler columns that must not show; one row and one column
// leave nothing to get upside down but the ends.
constexpr ViewCase kViewCases[] = {
    {"one_pixel", 1, 1, false}, {"odd_width_palette", 5, 3, true}, {"one_row", 7, 1, true},
    {"one_column", 1, 6, false}, {"filler_free_width", 8, 2, true}, {"wide_odd", 13, 4, false},
};

class HostViewTest : public ::testing::TestWithParam<ViewCase> {};

// Two layers: the base a pattern of its own, one keyed layer at half tone.
trnwrite::PictureDraft TwoLayers(const ViewCase& c) {
  trnwrite::PictureDraft draft{.width = c.width, .height = c.height};
  if (c.palette) draft.palette = trnwrite::MakePalette(c.width * 31 + c.height);
  const size_t size = PlaneBytes(c.width, c.height);
  std::vector<uint8_t> base(size);
  std::vector<uint8_t> upper(size);
  for (size_t i = 0; i < size; ++i) {
    base[i] = static_cast<uint8_t>(i * 7 + 1);
    upper[i] = static_cast<uint8_t>(i % 3 == 0 ? 9 : 200 + i);
  }
  draft.layers.push_back(RawLayer(base));
  trnwrite::LayerDraft layer = RawLayer(upper);
  layer.key = 9;
  layer.tone = 8;
  layer.pixelEncoding = trnwrite::PixelEncoding::runLength;
  draft.layers.push_back(layer);
  return draft;
}

// The colour of `index` as the picture defines it: its table (blue, green,
// red, reserved) or the grey ramp.
std::array<uint8_t, 3> ExpectedColour(const trnwrite::PictureDraft& draft, uint8_t index) {
  if (!draft.palette) return {index, index, index};
  const uint8_t* quad = draft.palette->data() + 4 * size_t{index};
  return {quad[2], quad[1], quad[0]};
}

TEST_P(HostViewTest, RowsAndColoursMatchTheLiteralDecoder) {
  const ViewCase& c = GetParam();
  const trnwrite::PictureDraft draft = TwoLayers(c);
  const std::vector<uint8_t> file = trnwrite::WritePicture(draft);
  const ReferenceResult reference = ReferenceDecode(AsBytes(file));
  ASSERT_EQ(reference.status, DecodeStatus::ok);

  HostPicture picture;
  std::string failure;
  ASSERT_EQ(picture.Decode(AsBytes(file), &failure), DecodeStatus::ok) << failure;
  ASSERT_EQ(picture.width(), c.width);
  ASSERT_EQ(picture.height(), c.height);
  const RgbColours rgb = picture.Rgb();
  const RgbaColours rgba = picture.Rgba();
  std::vector<uint8_t> rgbRow(size_t{c.width} * 3);
  std::vector<uint8_t> rgbaRow(size_t{c.width} * 4);
  // The whole picture at once, into rows with 3 bytes of padding that must stay untouched.
  const size_t imageStride = size_t{c.width} * 3 + 3;
  std::vector<uint8_t> image(imageStride * c.height, 0xA5);
  picture.CopyToRgb(image.data(), imageStride);
  for (uint32_t y = 0; y < c.height; ++y) {
    const uint8_t* row = picture.Row(y);
    ExpandToRgb(row, c.width, rgb, rgbRow.data());
    ExpandToRgba(row, c.width, rgba, rgbaRow.data());
    const uint8_t* imageRow = image.data() + imageStride * y;
    EXPECT_TRUE(std::equal(rgbRow.begin(), rgbRow.end(), imageRow)) << "y " << y;
    EXPECT_TRUE(std::all_of(imageRow + rgbRow.size(), imageRow + imageStride, [](uint8_t b) { return b == 0xA5; }))
        << "y " << y;
    for (uint32_t x = 0; x < c.width; ++x) {
      const uint8_t index = reference.pixels[size_t{c.height - 1 - y} * reference.stride + x];
      ASSERT_EQ(row[x], index) << "x " << x << " y " << y;
      const auto colour = ExpectedColour(draft, index);
      for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(rgbRow[size_t{x} * 3 + k], colour[k]) << "x " << x << " y " << y;
        EXPECT_EQ(rgbaRow[size_t{x} * 4 + k], colour[k]) << "x " << x << " y " << y;
      }
      EXPECT_EQ(rgbaRow[size_t{x} * 4 + 3], 0xFF);
    }
  }
}

TEST_P(HostViewTest, LayerPlanesAreTheLayersOwnPixelsTopDown) {
  const ViewCase& c = GetParam();
  const trnwrite::PictureDraft draft = TwoLayers(c);
  const std::vector<uint8_t> file = trnwrite::WritePicture(draft);
  HostPicture picture;
  ASSERT_EQ(picture.Decode(AsBytes(file)), DecodeStatus::ok);
  std::vector<LayerLayout> layers;
  ASSERT_EQ(ListLayers(AsBytes(file), &layers), DecodeStatus::ok);
  ASSERT_EQ(layers.size(), 2u);
  LayerPlane plane;  // one for both layers, as a host reuses it
  for (size_t k = 0; k < layers.size(); ++k) {
    std::string failure;
    ASSERT_TRUE(plane.Decode(AsBytes(file), layers[k], picture.geometry(), &failure)) << failure;
    const std::vector<uint8_t>& drawn = draft.layers[k].pixels;
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < c.width; ++x) {
        ASSERT_EQ(plane.Row(y)[x], drawn[size_t{c.height - 1 - y} * trnwrite::Stride(c.width) + x])
            << "layer " << k << " x " << x << " y " << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, HostViewTest, ::testing::ValuesIn(kViewCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(HostViewFailureTest, BrokenPictureGivesOneLineAndStaysEmpty) {
  std::vector<trnwrite::WrittenLayer> layout;
  std::vector<uint8_t> file = trnwrite::WritePicture(TwoLayers(kViewCases[1]), &layout);
  file.resize(layout[1].pixelStart + 2);  // the upper layer's run-length plane cut short
  HostPicture picture;
  std::string failure;
  EXPECT_EQ(picture.Decode(AsBytes(file), &failure), DecodeStatus::brokenData);
  EXPECT_TRUE(picture.empty());
  EXPECT_EQ(failure.rfind("broken data: layer 1 pixel plane runs past the end of the data (offset ", 0), 0u)
      << failure;

  std::string plane;
  std::vector<LayerLayout> layers;
  EXPECT_EQ(ListLayers(AsBytes(file), &layers, &plane), DecodeStatus::brokenData);
  EXPECT_EQ(plane, failure);
  const std::vector<uint8_t> shortFile(10, 'T');
  EXPECT_EQ(picture.Decode(AsBytes(shortFile), &failure), DecodeStatus::notAPicture);
  EXPECT_EQ(failure, "not a picture: the data is 10 bytes, shorter than the 160-byte header");
}

TEST(HostViewFailureTest, MovedPictureOwnsItsBlocksOnce) {
  const std::vector<uint8_t> file = trnwrite::WritePicture(TwoLayers(kViewCases[1]));
  HostPicture first;
  ASSERT_EQ(first.Decode(AsBytes(file)), DecodeStatus::ok);
  const uint8_t* pixels = first.blocks().pixels;
  HostPicture second(std::move(first));
  EXPECT_TRUE(first.empty());  // NOLINT(bugprone-use-after-move): moved-from state is part of the contract
  EXPECT_EQ(second.blocks().pixels, pixels);
  HostPicture third;
  ASSERT_EQ(third.Decode(AsBytes(file)), DecodeStatus::ok);
  third = std::move(second);  // frees third's own blocks: the sanitizer and valgrind runs see a leak otherwise
  EXPECT_EQ(third.blocks().pixels, pixels);
}

}  // namespace
}  // namespace zidiz::testing
