// DecodeLayerPlane: each layer's plane on its own, exactly as written, whatever
// the layers around it and their keys and tones.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoder/layer_planes.h"
#include "decoder/picture.h"
#include "tests/decoder/test_support.h"
#include "tools/trnwrite/trnwrite.h"

namespace zidiz::testing {
namespace {

namespace tw = trnwrite;

// Pixels that differ from their neighbours, with stretches of equal ones so a
// coded plane holds runs (some crossing a row end) as well as singles.
std::vector<uint8_t> Mixed(size_t count, uint8_t seed) {
  std::vector<uint8_t> pixels(count);
  for (size_t k = 0; k < count; ++k) pixels[k] = static_cast<uint8_t>(k % 11 < 5 ? seed : seed + 13 * k);
  return pixels;
}

struct PlaneCase {
  const char* name;
  uint32_t width;
  uint32_t height;
  std::vector<tw::LayerDraft> layers;
};

std::vector<PlaneCase> PlaneCases() {
  std::vector<PlaneCase> cases;
  {
    // 5 x 3: stride 8, filler columns in every row.
    PlaneCase c{"raw and run-length, keyed and toned, filler columns", 5, 3, {}};
    c.layers.push_back(RawLayer(Mixed(24, 1)));
    tw::LayerDraft coded = RawLayer(Mixed(24, 2));
    coded.pixelEncoding = tw::PixelEncoding::runLength;
    coded.key = 2;  // its own runs are of the key: they must still come back
    coded.tone = 3;
    c.layers.push_back(coded);
    tw::LayerDraft hidden = RawLayer(Mixed(24, 3));
    hidden.tone = 0;  // draws nothing when flattened
    c.layers.push_back(hidden);
    cases.push_back(std::move(c));
  }
  {
    PlaneCase c{"colour tables, masks of both kinds, a long header", 8, 4, {}};
    tw::LayerDraft base = RawLayer(Mixed(32, 4));
    base.palette = tw::MakePalette(1);
    base.maskBits = std::vector<uint8_t>(32, 1);
    c.layers.push_back(base);
    tw::LayerDraft coded = RawLayer(std::vector<uint8_t>(32, 9));  // one run over all four rows
    coded.pixelEncoding = tw::PixelEncoding::runLength;
    coded.headerSize = 40;
    coded.maskBits = Mixed(32, 0);
    coded.maskEncoding = tw::MaskEncoding::packed;
    c.layers.push_back(coded);
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST(LayerPlanesTest, EachLayerComesBackAsWritten) {
  for (const PlaneCase& c : PlaneCases()) {
    SCOPED_TRACE(c.name);
    tw::PictureDraft draft;
    draft.width = c.width;
    draft.height = c.height;
    draft.palette = tw::MakePalette(7);
    draft.layers = c.layers;
    const std::vector<uint8_t> picture = tw::WritePicture(draft);
    PlaneGeometry geometry{};
    ASSERT_TRUE(ComputePlaneGeometry(c.width, c.height, &geometry));
    DecodeStatus status = DecodeStatus::ok;
    const std::vector<LayerLayout> layers = Inspect(AsBytes(picture), &status);
    ASSERT_EQ(status, DecodeStatus::ok);
    ASSERT_EQ(layers.size(), c.layers.size());
    for (size_t k = 0; k < layers.size(); ++k) {
      SCOPED_TRACE("layer " + std::to_string(k));
      std::vector<uint8_t> plane(geometry.planeSize + kPixelSlack, 0xCD);
      EXPECT_EQ(DecodeLayerPlane(AsBytes(picture), layers[k], geometry, plane.data()), DecodeStatus::ok);
      EXPECT_EQ(Prefix(plane, geometry.planeSize), c.layers[k].pixels);
    }
  }
}

TEST(LayerPlanesTest, APlaneCutShortIsBrokenDataAndNamesItsLayer) {
  // 8 x 2: a 16-pixel plane. The data ends inside the second layer's plane, at
  // its start, or before it; the layout comes from the whole picture.
  for (const bool runLength : {false, true}) {
    tw::PictureDraft draft;
    draft.width = 8;
    draft.height = 2;
    draft.layers.push_back(RawLayer(Mixed(16, 1)));
    tw::LayerDraft top = RawLayer(Mixed(16, 5));
    if (runLength) top.pixelEncoding = tw::PixelEncoding::runLength;
    draft.layers.push_back(top);
    std::vector<tw::WrittenLayer> written;
    const std::vector<uint8_t> whole = tw::WritePicture(draft, &written);
    const std::vector<LayerLayout> layers = Inspect(AsBytes(whole));
    ASSERT_EQ(layers.size(), 2u);
    PlaneGeometry geometry{};
    ASSERT_TRUE(ComputePlaneGeometry(8, 2, &geometry));
    const struct {
      const char* name;
      size_t length;
    } cuts[] = {
        {"its last two bytes missing", written[1].end - 2},
        {"none of it there", written[1].pixelStart},
        {"starting past the end", written[1].pixelStart - 1},
    };
    for (const auto& c : cuts) {
      SCOPED_TRACE(std::string(runLength ? "run-length, " : "raw, ") + c.name);
      const std::vector<uint8_t> cut = Prefix(whole, c.length);
      std::vector<uint8_t> plane(geometry.planeSize + kPixelSlack);
      DecodeError error;
      EXPECT_EQ(DecodeLayerPlane(AsBytes(cut), layers[1], geometry, plane.data(), &error), DecodeStatus::brokenData);
      EXPECT_EQ(error.part, PicturePart::pixelPlane);
      EXPECT_EQ(error.layer, 1u);
      EXPECT_EQ(error.length, cut.size());
      EXPECT_GT(error.needed, cut.size());
      // The base layer still lies whole in the cut data.
      EXPECT_EQ(DecodeLayerPlane(AsBytes(cut), layers[0], geometry, plane.data()), DecodeStatus::ok);
      EXPECT_EQ(Prefix(plane, 16), draft.layers[0].pixels);
    }
  }
}

}  // namespace
}  // namespace zidiz::testing
