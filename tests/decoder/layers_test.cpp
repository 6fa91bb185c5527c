// The layer module against the literal decoder: the cap, each layer's rows
// in every form, compositions of chosen layers, and the shrunk preview.
#include "decoder/layers.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoder/host_view.h"
#include "decoder/preview.h"
#include "tests/decoder/test_support.h"
#include "tools/trnwrite/trnwrite.h"

namespace zidiz::testing {
namespace {

namespace tw = trnwrite;

// 37 x 9: filler columns in every row, and neither the screen's period nor
// a 16-byte step lines up with the width.
constexpr uint32_t kWidth = 37, kHeight = 9;

// Pixel values stay within seed to seed + 6, so a key in that range can meet its own value and its
// neighbours. With seed 1 the first pixels are 2, 6, 3. Filler columns are patterned too, so one
// read as a pixel doesn't pass for zero.
std::vector<uint8_t> Plane(uint32_t width, uint32_t height, uint32_t seed) {
  std::vector<uint8_t> plane(PlaneBytes(width, height));
  for (size_t k = 0; k < plane.size(); ++k) plane[k] = static_cast<uint8_t>((k * (seed + 3) + seed) % 7 + seed);
  return plane;
}

// A base and layers above it with keys that occur in their planes (their
// neighbours too, so a key test one off shows), tones across the range.
std::vector<tw::LayerDraft> MixedLayers() {
  // Key 256 is beyond what a byte index holds, so that layer has no transparent pixels. Tone 0 is
  // the low end, and 23 lies past 16, where ReferenceScreenCovers clamps.
  const struct {
    uint32_t key, tone;
  } uppers[] = {{4, 16}, {6, 5}, {256, 9}, {8, 0}, {9, 23}};
  std::vector<tw::LayerDraft> layers{RawLayer(Plane(kWidth, kHeight, 0))};
  uint32_t seed = 1;
  for (const auto& upper : uppers) {
    tw::LayerDraft layer = RawLayer(Plane(kWidth, kHeight, seed++));
    layer.key = upper.key;
    layer.tone = upper.tone;
    // seed has already been advanced by the Plane call above, so the layers made with seeds 1, 3
    // and 5 are run-length coded and those with 2 and 4 keep the raw form.
    if (seed % 2 == 0) layer.pixelEncoding = tw::PixelEncoding::runLength;
    layers.push_back(std::move(layer));
  }
  return layers;
}

std::vector<uint8_t> Picture(std::vector<tw::LayerDraft> layers) {
  return tw::WritePicture({.width = kWidth, .height = kHeight, .palette = tw::MakePalette(3), .layers = std::move(layers)});
}

// Uses EXPECT throughout because fatal gtest assertions can't be used in a function that returns a
// value. A failed listing therefore shows up as a wrong number of layers, which callers must check
// before indexing.
std::vector<LayerPixels> DecodeAll(const std::vector<uint8_t>& picture) {
  std::vector<LayerLayout> layouts;
  std::string failure;
  EXPECT_TRUE(ListPictureLayers(AsBytes(picture), &layouts, &failure)) << failure;
  // The flattened picture is decoded just for its geometry, which each layer's Decode needs beside
  // its layout.
  HostPicture flat;
  EXPECT_EQ(flat.Decode(AsBytes(picture)), DecodeStatus::ok);
  std::vector<LayerPixels> layers(layouts.size());
  for (size_t k = 0; k < layers.size(); ++k) {
    EXPECT_TRUE(layers[k].Decode(AsBytes(picture), layouts[k], flat.geometry(), &failure)) << failure;
  }
  return layers;
}

// x and y count from the top left of the picture, and the 4 x 4 matrix repeats from there: x 5, y
// 2 reads row 2, column 1. Levels above 16 act as 16.
bool ReferenceScreenCovers(uint32_t level, uint32_t x, uint32_t y) {
  return kReferenceToneMatrix[y % 4][x % 4] <= (level > 16 ? 16 : level);
}

TEST(Layers, CapTakes4096AndRefuses4097FromTheHeader) {
  EXPECT_EQ(LayerCountRefusal(kMostLayers), "");
  EXPECT_EQ(LayerCountRefusal(kMostLayers + 1), "4097 layers are too many to keep apart (at most 4096)");
  for (const uint32_t count : {kMostLayers, kMostLayers + 1}) {
    tw::PictureDraft draft{.width = 1, .height = 1};
    // A one-pixel row still takes 4 bytes with its filler. The index wraps after 255, which is
    // harmless here since only the count of layers matters.
    for (uint32_t k = 0; k < count; ++k) draft.layers.push_back(RawLayer(std::vector<uint8_t>(4, uint8_t(k))));
    const std::vector<uint8_t> picture = tw::WritePicture(draft);
    std::vector<LayerLayout> layers;
    std::string failure;
    const bool listed = ListPictureLayers(AsBytes(picture), &layers, &failure);
    EXPECT_EQ(listed, count == kMostLayers) << count;
    // A refusal must leave the list empty, not filled up to the cap.
    EXPECT_EQ(layers.size(), listed ? count : 0u);
    EXPECT_EQ(failure, listed ? "" : LayerCountRefusal(count));
  }
  // Too short to tell from the header: the walk's own line.
  std::vector<LayerLayout> layers;
  std::string failure;
  EXPECT_FALSE(ListPictureLayers(AsBytes(std::vector<uint8_t>{'T', 'R', 'N'}), &layers, &failure));
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(failure.rfind("not a picture: ", 0), 0u) << failure;
}

TEST(Layers, NamesCountFromTheBase) {
  // Names are one above the zero-based index; 4095 is the last index the cap admits.
  EXPECT_EQ(LayerName(0), "Layer 1");
  EXPECT_EQ(LayerName(4095), "Layer 4096");
}

TEST(Layers, RowsGiveTheLayersOwnPixelsTransparentAtTheKeyAndWhereTheScreenHides) {
  const std::vector<tw::LayerDraft> drafts = MixedLayers();
  const std::vector<uint8_t> picture = Picture(drafts);
  const std::vector<LayerPixels> layers = DecodeAll(picture);
  ASSERT_EQ(layers.size(), drafts.size());
  HostPicture flat;
  ASSERT_EQ(flat.Decode(AsBytes(picture)), DecodeStatus::ok);
  const RgbaColours colours = flat.Rgba();
  const uint32_t stride = tw::Stride(kWidth);
  std::vector<uint8_t> indexAlpha(kWidth * 2), opacity(kWidth * 4), baked(kWidth * 4);
  for (size_t k = 0; k < layers.size(); ++k) {
    const tw::LayerDraft& draft = drafts[k];
    for (uint32_t y = 0; y < kHeight; ++y) {
      // The three forms differ in alpha alone: IndexAlphaRow and asOpacity mark just the key,
      // leaving the tone to the caller, while baked also clears the pixels the tone's screen
      // hides.
      layers[k].IndexAlphaRow(y, indexAlpha.data());
      layers[k].RgbaRow(y, colours, LayerTones::asOpacity, opacity.data());
      layers[k].RgbaRow(y, colours, LayerTones::baked, baked.data());
      for (uint32_t x = 0; x < kWidth; ++x) {
        SCOPED_TRACE("layer " + std::to_string(k) + " at " + std::to_string(x) + ", " + std::to_string(y));
        // Drafts store rows bottom-up while the module counts from the top, so y 0 reads stored
        // row 8.
        const uint8_t index = draft.pixels[size_t{kHeight - 1 - y} * stride + x];
        // The base is exempt from both key and screen: it has nothing beneath it to show through.
        const bool atKey = k != 0 && index == draft.key;
        const bool screened = k != 0 && !ReferenceScreenCovers(draft.tone, x, y);
        EXPECT_EQ(layers[k].Row(y)[x], index);
        EXPECT_EQ(indexAlpha[2 * x], index);
        EXPECT_EQ(indexAlpha[2 * x + 1], atKey ? 0 : 255);
        for (size_t c = 0; c < 3; ++c) {
          // Colour is checked at transparent pixels too: they keep their table colour and only
          // alpha drops to 0.
          EXPECT_EQ(opacity[4 * x + c], colours[4 * size_t{index} + c]);
          EXPECT_EQ(baked[4 * x + c], colours[4 * size_t{index} + c]);
        }
        EXPECT_EQ(opacity[4 * x + 3], atKey ? 0 : 255);
        EXPECT_EQ(baked[4 * x + 3], atKey || screened ? 0 : 255);
      }
    }
  }
}

TEST(Layers, MaskRowsAreTheScreenAtEveryRowAndWidth) {
  // Levels 17 and 18 check the clamp at 16. The widths fall below the 4-pixel period, on a 16-byte
  // step, and just past it.
  for (uint32_t level = 0; level <= 18; ++level) {
    for (const uint32_t width : {1u, 3u, 16u, 17u, 37u}) {
      for (uint32_t y = 0; y < 9; ++y) {
        std::vector<uint8_t> mask(width + 1, 0x5A);  // a guard byte past the row
        ScreenMaskRow(level, y, width, mask.data());
        for (uint32_t x = 0; x < width; ++x) {
          EXPECT_EQ(mask[x], ReferenceScreenCovers(level, x, y) ? 255 : 0)
              << "level " << level << " width " << width << " at " << x << ", " << y;
        }
        // 0x5A is neither mask value, so a write beyond the width can't go unnoticed.
        EXPECT_EQ(mask[width], 0x5A);
      }
    }
  }
}

// Every subset of the layers, drawn by the module, against the literal
// decoder's flattening of the same file with the others cut out.
TEST(Layers, ComposingChosenLayersDrawsTheFileWithoutTheOthers) {
  const std::vector<tw::LayerDraft> drafts = MixedLayers();
  const std::vector<LayerPixels> layers = DecodeAll(Picture(drafts));
  ASSERT_EQ(layers.size(), drafts.size());
  const uint32_t stride = tw::Stride(kWidth);
  // Reused without clearing, so a pixel ComposeRow failed to write would keep an earlier row's
  // value.
  std::vector<uint8_t> row(kWidth);
  // Six layers give 64 subsets, bit k standing for layer k: subset 5 keeps layers 0 and 2. Subset
  // 0 is a picture with no layers. Without bit 0 an upper layer becomes the file's first, so
  // ComposeRow must treat its lowest chosen layer as the decoder treats a base.
  for (uint32_t subset = 0; subset < (1u << drafts.size()); ++subset) {
    std::vector<uint8_t> chosen(drafts.size());
    std::vector<tw::LayerDraft> kept;
    for (size_t k = 0; k < drafts.size(); ++k) {
      chosen[k] = (subset >> k) & 1;
      if (chosen[k] != 0) kept.push_back(drafts[k]);
    }
    const ReferenceResult reference = ReferenceDecode(AsBytes(Picture(kept)));
    ASSERT_EQ(reference.status, DecodeStatus::ok);
    for (uint32_t y = 0; y < kHeight; ++y) {
      ComposeRow(layers, chosen, kWidth, y, row.data());
      const uint8_t* expected = reference.pixels.data() + size_t{kHeight - 1 - y} * stride;
      // Only kWidth bytes are compared; the reference's filler columns have no counterpart in the
      // composed row.
      EXPECT_EQ(std::vector<uint8_t>(expected, expected + kWidth), row) << "layers " << subset << ", row " << y;
    }
  }
}

// The literal area average: each preview pixel the overlap-weighted mean of
// the picture pixels under it, straight from the literal decoder's pixels.
std::vector<uint8_t> ReferencePreview(const ReferenceResult& picture, const RgbColours& colours, ImageSize size) {
  // Both grids are laid on one integer axis of w * size.width units, where a picture pixel spans
  // size.width and a preview pixel spans w, so no weight is rounded. Shrinking 300 to 128, preview
  // pixel 0 covers units 0 to 300: picture pixels 0 and 1 weigh 128 each and pixel 2 weighs 44.
  const uint64_t w = picture.width, h = picture.height;
  const auto overlap = [](uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1) {
    const uint64_t lo = a0 > b0 ? a0 : b0, hi = a1 < b1 ? a1 : b1;
    // The comparison comes before the subtraction because unsigned values would wrap for spans
    // that don't meet.
    return hi > lo ? hi - lo : 0;
  };
  std::vector<uint8_t> out;
  for (uint64_t oy = 0; oy < size.height; ++oy) {
    for (uint64_t ox = 0; ox < size.width; ++ox) {
      uint64_t sum[3] = {0, 0, 0};
      for (uint64_t y = 0; y < h; ++y) {
        const uint64_t wy = overlap(y * size.height, (y + 1) * size.height, oy * h, (oy + 1) * h);
        for (uint64_t x = 0; wy != 0 && x < w; ++x) {
          const uint64_t wx = overlap(x * size.width, (x + 1) * size.width, ox * w, (ox + 1) * w);
          const uint8_t index = picture.pixels[static_cast<size_t>((h - 1 - y) * picture.stride + x)];
          for (size_t c = 0; c < 3; ++c) sum[c] += wx * wy * colours[3 * size_t{index} + c];
        }
      }
      // The weights under one preview pixel add up to w * h, so that is the divisor; adding half
      // of it first rounds to nearest. Both sides of the picture must be nonzero.
      for (const uint64_t s : sum) out.push_back(static_cast<uint8_t>((s + w * h / 2) / (w * h)));
    }
  }
  return out;
}

TEST(Preview, ShrinksAsTheAreaAverageOfTheLiteralDecode) {
  constexpr uint32_t kSide = 300, kShort = 113;  // not multiples of any size below
  tw::PictureDraft draft{.width = kSide, .height = kShort, .palette = tw::MakePalette(5)};
  draft.layers.push_back(RawLayer(Plane(kSide, kShort, 2)));
  tw::LayerDraft upper = RawLayer(Plane(kSide, kShort, 11));
  upper.key = 12;
  upper.tone = 7;
  draft.layers.push_back(upper);
  const std::vector<uint8_t> picture = tw::WritePicture(draft);
  HostPicture flat;
  ASSERT_EQ(flat.Decode(AsBytes(picture)), DecodeStatus::ok);
  const ReferenceResult reference = ReferenceDecode(AsBytes(picture));
  for (const uint32_t limit : {1u, 37u, 128u, 256u}) {
    const ImageSize size = ThumbnailSize(kSide, kShort, limit);
    EXPECT_EQ(size.width, limit);
    // The short side is rounded to nearest but never below 1: limit 128 gives 14614 / 300 = 48,
    // and limit 1 gives 263 / 300 = 0, raised to 1.
    EXPECT_EQ(size.height, std::max<uint32_t>(1, (kShort * limit + kSide / 2) / kSide));
    const std::vector<uint8_t> expected = ReferencePreview(reference, flat.Rgb(), size);
    EXPECT_EQ(AreaAverage(flat.blocks(), size), expected) << limit;
    // From rows handed over one at a time, as the page hands them.
    const auto rows = [&](uint32_t y) { return flat.Row(y); };
    // Both overloads must match the reference byte for byte, so they also agree with each other.
    EXPECT_EQ(AreaAverage(kSide, kShort, flat.Rgb(), rows, size), expected) << limit;
  }
  EXPECT_EQ(ThumbnailSize(kSide, kShort, 400).width, kSide);  // within the limit: kept
}

// A side of 0 with the other over the limit still gives a preview of at least
// one pixel across, with no picture pixel under it: black, not a division by
// the picture's area of 0.
TEST(Preview, APictureWithASideOfZeroShrinksToBlack) {
  struct Case {
    uint32_t width, height;
    ImageSize expected;
  };
  // With a table of nothing but white, any picture pixel that was counted would brighten the
  // result, so black proves none was.
  const RgbColours white = [] {
    RgbColours colours;
    colours.fill(255);
    return colours;
  }();
  // As long as the widest case, so a row of 5000 pixels can be read from it whatever y is asked
  // for.
  const std::vector<uint8_t> row(5000, 0);
  const auto rows = [&](uint32_t) { return row.data(); };
  // 257 is the smallest side over the limit of 256, so shrinking just sets in there.
  for (const Case& c : {Case{0, 5000, {1, 256}}, Case{5000, 0, {256, 1}}, Case{0, 257, {1, 256}}}) {
    const ImageSize size = ThumbnailSize(c.width, c.height, 256);
    EXPECT_EQ(size.width, c.expected.width) << c.width << " x " << c.height;
    EXPECT_EQ(size.height, c.expected.height) << c.width << " x " << c.height;
    EXPECT_EQ(AreaAverage(c.width, c.height, white, rows, size),
              std::vector<uint8_t>(size_t{c.expected.width} * c.expected.height * 3, 0))
        << c.width << " x " << c.height;
  }
}

}  // namespace
}  // namespace zidiz::testing
