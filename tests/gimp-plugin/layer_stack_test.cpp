// The layer model under the GIMP plug-in, without GIMP: what it refuses from
// the header, the layers it lists, and the rows and masks it hands over.
#include "gimp-plugin/layer_stack.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoder/tone.h"
#include "tools/trnwrite/trnwrite.h"

namespace zidiz {
namespace {

namespace tw = trnwrite;
using ByteVector = std::vector<uint8_t>;

// The longest side these tests allow, passed in by each caller. A small limit lets a 1001-pixel
// side stand for an oversized picture.
constexpr uint32_t kMostSide = 1000;

// Since 5 and 7 share no factor, any seven consecutive bytes hold each value 0 to 6 once, so the
// key 3 turns up all over the plane. The seed shifts the sequence: seed 0 starts 0, 5, 3, 1, and
// seed 1 starts 1, 6, 4, 2.
ByteVector Plane(uint32_t width, uint32_t height, uint32_t seed) {
  ByteVector plane(tw::PlaneSize(width, height));
  for (size_t k = 0; k < plane.size(); ++k) plane[k] = static_cast<uint8_t>((k * 5 + seed) % 7);
  return plane;
}

// 37 columns: neither the filler nor the mask's 16-byte steps line up.
constexpr uint32_t kWidth = 37, kHeight = 9;

// Gives one layer more than there are tones: the base comes first, so tones[k] belongs to layer
// index k + 1. Key 3 is a value Plane produces, so the layers above the base have transparent
// pixels.
ByteVector Layered(const std::vector<uint32_t>& tones) {
  tw::PictureDraft draft{.width = kWidth, .height = kHeight};
  draft.layers.push_back({.pixels = Plane(kWidth, kHeight, 0)});
  for (size_t k = 0; k < tones.size(); ++k) {
    draft.layers.push_back({.key = 3, .tone = tones[k], .pixels = Plane(kWidth, kHeight, static_cast<uint32_t>(k + 1))});
  }
  return tw::WritePicture(draft);
}

TEST(LayerStack, RefusesFromTheHeaderWhatTheImageCannotHold) {
  struct Case {
    uint32_t width, height, layerCount;
    std::string refusal;
  };
  // The first case sits exactly on both limits and must pass; the later ones miss by a zero side
  // or by one pixel or layer.
  const std::vector<Case> cases = {
      {kMostSide, kMostSide, kMostLayers, ""},
      {0, 5, 1, "the picture has no pixels (0 x 5)"},
      {5, 0, 1, "the picture has no pixels (5 x 0)"},
      {kMostSide + 1, 1, 1, "a 1001 x 1 picture is larger than an image can be (at most 1000 pixels a side)"},
      {1, kMostSide + 1, 1, "a 1 x 1001 picture is larger than an image can be (at most 1000 pixels a side)"},
      {2, 2, kMostLayers + 1, "4097 layers are too many to keep apart (at most 4096)"},
  };
  for (const Case& c : cases) {
    // The draft states a layer count but holds no layers, which is enough because the refusal is
    // decided from the header.
    const ByteVector header = tw::WritePicture({.width = c.width, .height = c.height, .layerCount = c.layerCount});
    EXPECT_EQ(StackRefusal(header, kMostSide), c.refusal) << c.width << " x " << c.height << ", " << c.layerCount;
    LayerStack stack;
    std::string failure;
    // The accepted case claims layers that the draft does not supply, so Open is tried for the
    // refused ones only.
    if (!c.refusal.empty()) {
      EXPECT_FALSE(stack.Open(header, kMostSide, &failure));
      EXPECT_EQ(failure, c.refusal);
    }
  }
  // Too short to tell: the decoder's to say.
  EXPECT_EQ(StackRefusal(ByteVector{'T', 'R', 'N'}, kMostSide), "");
  LayerStack stack;
  std::string failure;
  EXPECT_FALSE(stack.Open(ByteVector{'T', 'R', 'N'}, kMostSide, &failure));
  // Searching backwards from position 0 can match only there, so this tests how the message begins
  // and leaves the rest of the wording open.
  EXPECT_EQ(failure.rfind("not a picture: ", 0), 0u) << failure;
  // Named as a picture, but none.
  EXPECT_EQ(StackRefusal(ByteVector(200, 'x'), kMostSide), "it does not start with the signature TRN");
}

TEST(LayerStack, BrokenPictureGivesTheDecodersLine) {
  const ByteVector whole = Layered({8});
  // Losing only the last byte leaves the header whole, so the header check passes and the failure
  // has to come from decoding.
  const ByteVector cut(whole.begin(), whole.end() - 1);
  LayerStack stack;
  std::string failure;
  EXPECT_FALSE(stack.Open(cut, kMostSide, &failure));
  HostPicture picture;
  std::string decoderLine;
  picture.Decode(cut, &decoderLine);
  // Without this, two empty messages would compare equal and prove nothing.
  EXPECT_FALSE(decoderLine.empty());
  EXPECT_EQ(failure, decoderLine);
}

TEST(LayerStack, ListsLayersWithAlphaAboveTheBaseAndMasksForTones) {
  // The tones sit at the edges of the mask choice: 0 hides everything, 1 and 15 are the ends of
  // the screened range, 16 and 40 need no mask. The expected list has one more entry in front, for
  // the base.
  const ByteVector bytes = Layered({0, 1, 15, 16, 40});
  LayerStack stack;
  std::string failure;
  ASSERT_TRUE(stack.Open(bytes, kMostSide, &failure)) << failure;
  EXPECT_EQ(stack.width(), kWidth);
  EXPECT_EQ(stack.height(), kHeight);
  const std::vector<LayerMask> masks = {LayerMask::none,   LayerMask::hidesAll, LayerMask::screen,
                                        LayerMask::screen, LayerMask::none,     LayerMask::none};
  ASSERT_EQ(stack.layers().size(), masks.size());
  for (size_t k = 0; k < masks.size(); ++k) {
    EXPECT_EQ(stack.layers()[k].name, "Layer " + std::to_string(k + 1));
    EXPECT_EQ(stack.layers()[k].hasAlpha, k > 0);
    EXPECT_EQ(stack.layers()[k].mask, masks[k]) << "layer " << k + 1;
  }
  // Without a colour table: the grey ramp.
  for (uint32_t k = 0; k < 256; ++k) EXPECT_EQ(stack.colours()[3 * k + 1], k);
}

TEST(LayerStack, RowsHoldEveryPixelWithTheKeyTransparentAndMasksFollowTheScreen) {
  std::vector<uint32_t> tones;
  // Tone 0 is left out and kMaxTone is excluded, so each layer above the base has a screen mask.
  for (uint32_t tone = 1; tone < kMaxTone; ++tone) tones.push_back(tone);
  const ByteVector bytes = Layered(tones);
  LayerStack stack;
  std::string failure;
  ASSERT_TRUE(stack.Open(bytes, kMostSide, &failure)) << failure;
  std::vector<LayerLayout> layouts;
  ASSERT_EQ(ListLayers(bytes, &layouts), DecodeStatus::ok);
  HostPicture picture;
  ASSERT_EQ(picture.Decode(bytes), DecodeStatus::ok);
  for (size_t k = 0; k < layouts.size(); ++k) {
    SCOPED_TRACE("layer " + std::to_string(k + 1));
    // The expected indices come from the decoder's own plane, read separately from the stack under
    // test.
    LayerPlane plane;
    ASSERT_TRUE(plane.Decode(bytes, layouts[k], picture.geometry(), &failure));
    // LayerRows and MaskRows take no layer number, so the layer must be decoded before its rows
    // are asked for.
    ASSERT_TRUE(stack.DecodeLayer(k, &failure)) << failure;
    // Rows 2 to 8, so that `top` counts.
    const uint32_t top = 2, count = kHeight - top;
    // The base gives one index byte a pixel; a layer above it gives an index and an alpha byte.
    const size_t channels = k == 0 ? 1 : 2;
    // The 0xAA fill is neither an index from Plane (at most 6) nor an alpha of 0 or 255, so a byte
    // left unwritten fails the comparison.
    ByteVector rows(kWidth * count * channels, 0xAA);
    stack.LayerRows(top, count, rows.data());
    for (uint32_t y = 0; y < count; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        // Rows are packed without filler and start at `top`: above the base, x = 5, y = 1 is at
        // (37 + 5) * 2 = 84, and holds picture row 3.
        const uint8_t* got = &rows[(size_t{y} * kWidth + x) * channels];
        const uint8_t index = plane.Row(top + y)[x];
        // The index must survive under a transparent pixel too.
        ASSERT_EQ(got[0], index) << x << ", " << top + y;
        if (k > 0) {
          ASSERT_EQ(got[1], index == 3 ? 0 : 255) << x << ", " << top + y;
        }
      }
    }
    if (k == 0) continue;
    ByteVector mask(kWidth * count, 0xAA);
    stack.MaskRows(top, count, mask.data());
    for (uint32_t y = 0; y < count; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        // The screen is laid out in picture coordinates, so it must not start afresh at the first
        // row of a strip.
        ASSERT_EQ(mask[size_t{y} * kWidth + x], ToneCovers(layouts[k].header.tone, x, top + y) ? 255 : 0)
            << x << ", " << top + y;
      }
    }
  }
}

TEST(LayerStack, PreviewKeepsThePicturesSizeAndShrinksItsPixels) {
  const ByteVector bytes = Layered({8, 8});
  StackPreview preview;
  std::string failure;
  ASSERT_TRUE(MakePreview(bytes, kMostSide, 10, &preview, &failure)) << failure;
  EXPECT_EQ(preview.pictureWidth, kWidth);
  EXPECT_EQ(preview.pictureHeight, kHeight);
  // The base counts as well as the two toned layers.
  EXPECT_EQ(preview.layerCount, 3u);
  EXPECT_EQ(preview.width, 10u);
  EXPECT_EQ(preview.height, 2u);  // 9 * 10 / 37, rounded
  EXPECT_EQ(preview.rgb.size(), size_t{10} * 2 * 3);
  EXPECT_FALSE(MakePreview(ByteVector(bytes.begin(), bytes.end() - 1), kMostSide, 10, &preview, &failure));
  EXPECT_FALSE(failure.empty());
}

}  // namespace
}  // namespace zidiz
