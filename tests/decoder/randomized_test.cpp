// Many small random pictures, decoded by the real decoder and by the literal
// one: both blocks must agree byte for byte. The pictures are built to reach
// the decoder's bulk paths: long runs and long literal stretches, runs across
// rows and past the plane, odd widths, every tone, keys inside and outside
// 0..255, colour tables and masks of both encodings.
#include <gtest/gtest.h>

#include <random>

#include "tests/decoder/test_support.h"

namespace zidiz::testing {
namespace {

using trnwrite::LayerDraft;
using trnwrite::PictureDraft;

class Random {
 public:
  explicit Random(uint32_t seed) : rng_(seed) {}
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  bool Chance(uint32_t percent) { return Below(100) < percent; }
  uint8_t Byte() { return static_cast<uint8_t>(rng_()); }

 private:
  std::mt19937 rng_;
};

// Pixels from a small alphabet, so keys hit, in stretches of one kind.
std::vector<uint8_t> RandomPixels(Random& r, size_t count, const std::vector<uint8_t>& alphabet) {
  std::vector<uint8_t> pixels;
  auto pick = [&] { return alphabet[r.Below(static_cast<uint32_t>(alphabet.size()))]; };
  while (pixels.size() < count) {
    switch (r.Below(5)) {
      case 0: {  // a literal stretch with no equal neighbours
        const size_t length = 1 + r.Below(120);
        for (size_t k = 0; k < length; ++k) {
          uint8_t v = r.Chance(50) ? pick() : r.Byte();
          if (!pixels.empty() && v == pixels.back()) v = static_cast<uint8_t>(v + 1);
          pixels.push_back(v);
        }
        break;
      }
      case 1:  // a long run
        pixels.insert(pixels.end(), 1 + r.Below(700), pick());
        break;
      case 2:  // short runs
        for (int k = 0; k < 8; ++k) pixels.insert(pixels.end(), 1 + r.Below(4), pick());
        break;
      case 3: {  // two values alternating
        const uint8_t a = pick();
        const uint8_t b = pick();
        const size_t length = 1 + r.Below(80);
        for (size_t k = 0; k < length; ++k) pixels.push_back(k % 2 ? a : b);
        break;
      }
      default:
        pixels.push_back(pick());
    }
  }
  pixels.resize(count);
  return pixels;
}

// Raw token bytes: the plane is whatever the reading rules make of them, cut
// where the rules end it. Counts 0, 1 and 255, runs past the plane's end and
// bytes after a count equal to it all occur.
std::vector<uint8_t> RandomRunLengthBytes(Random& r, uint32_t width, uint32_t height, const std::vector<uint8_t>& alphabet) {
  std::vector<uint8_t> bytes;
  auto pick = [&] { return alphabet[r.Below(static_cast<uint32_t>(alphabet.size()))]; };
  for (;;) {
    const size_t goal = bytes.size() + 16 + PlaneBytes(width, height) / 4;
    while (bytes.size() < goal) {
      switch (r.Below(4)) {
        case 0: {
          const uint8_t v = pick();
          const uint8_t counts[] = {0, 1, 2, 3, 255, 254, 100};
          bytes.insert(bytes.end(), {v, v, r.Chance(50) ? counts[r.Below(7)] : r.Byte()});
          break;
        }
        case 1:
          bytes.push_back(bytes.empty() ? pick() : bytes.back());  // joins a count byte, or opens a pair
          break;
        default:
          bytes.push_back(r.Chance(70) ? pick() : r.Byte());
      }
    }
    const ReferenceResult parsed = ReferenceDecode(AsBytes(PictureWithPlane(width, height, bytes, true)));
    if (parsed.status == DecodeStatus::ok) {
      bytes.resize(static_cast<size_t>(parsed.layers[0].maskStart - parsed.layers[0].pixelStart));
      return bytes;
    }
  }
}

// Raw mask bytes cut where the skipping rules end the plane.
std::vector<uint8_t> RandomPackedMaskBytes(Random& r, uint32_t planeSize) {
  std::vector<uint8_t> bytes;
  for (;;) {
    for (uint32_t k = 0; k < 8 + planeSize / 16; ++k) {
      const uint8_t nibble = static_cast<uint8_t>(r.Below(3));
      switch (r.Below(3)) {
        case 0: bytes.push_back(static_cast<uint8_t>(nibble * 0x11)); break;  // an aligned run's first byte
        case 1: bytes.push_back(static_cast<uint8_t>(r.Below(8))); break;      // small counts
        default: bytes.push_back(r.Byte());
      }
    }
    uint64_t end = 0;
    if (ReferenceSkipPackedMask(AsBytes(bytes), 0, planeSize, &end)) {
      bytes.resize(static_cast<size_t>(end));
      return bytes;
    }
  }
}

uint32_t RandomKey(Random& r, const std::vector<uint8_t>& alphabet) {
  switch (r.Below(6)) {
    case 0: return 256;
    case 1: return 0x100u + alphabet[0];  // its low byte is a pixel value, yet it never matches
    case 2: return 0xFFFFFFFF;
    default: return alphabet[r.Below(static_cast<uint32_t>(alphabet.size()))];
  }
}

LayerDraft RandomLayer(Random& r, uint32_t width, uint32_t height, const std::vector<uint8_t>& alphabet) {
  const uint32_t planeSize = static_cast<uint32_t>(PlaneBytes(width, height));
  LayerDraft layer;
  layer.key = RandomKey(r, alphabet);
  layer.tone = r.Chance(5) ? 0xFFFFFFFF : r.Below(21);
  if (r.Chance(15)) {
    layer.headerSize = 16 + r.Below(40);
    layer.headerFill = r.Byte();
  } else if (r.Chance(3)) {
    layer.headerSize = r.Below(16);
  }
  if (r.Chance(15)) layer.extraFlags = 0x04u << r.Below(28) & ~uint32_t{0x33};
  if (r.Chance(15)) layer.palette = trnwrite::MakePalette(r.Byte());
  layer.pixels = RandomPixels(r, planeSize, alphabet);
  switch (r.Below(10)) {
    case 0: case 1: case 2: case 3:
      break;
    case 4: case 5: case 6:
      layer.pixelEncoding = trnwrite::PixelEncoding::runLength;
      break;
    default:
      layer.pixelEncoding = trnwrite::PixelEncoding::runLength;
      layer.encodedPixels = RandomRunLengthBytes(r, width, height, alphabet);
  }
  switch (r.Below(8)) {
    case 0:
      layer.maskBits = std::vector<uint8_t>(planeSize);
      for (uint8_t& bit : *layer.maskBits) bit = r.Chance(50) ? 1 : 0;
      break;
    case 1: case 2:
      layer.maskBits = RandomPixels(r, planeSize, {0, 1});
      layer.maskEncoding = trnwrite::MaskEncoding::packed;
      break;
    case 3:
      layer.encodedMask = RandomPackedMaskBytes(r, planeSize);
      layer.maskEncoding = trnwrite::MaskEncoding::packed;
      break;
    default:
      if (r.Chance(10)) layer.extraFlags |= LAYER_MASK_PACKED;  // without a mask plane
  }
  return layer;
}

PictureDraft RandomPicture(Random& r, uint32_t maxWidth, uint32_t maxHeight) {
  PictureDraft draft;
  draft.width = r.Chance(5) ? 0 : 1 + r.Below(maxWidth);
  draft.height = r.Chance(3) ? 0 : 1 + r.Below(maxHeight);
  if (r.Chance(40)) draft.palette = trnwrite::MakePalette(r.Byte());
  if (r.Chance(10)) draft.extraPictureFlags = static_cast<uint8_t>(r.Byte() & 0xFE);
  std::vector<uint8_t> alphabet;
  const uint32_t letters = 1 + r.Below(6);
  for (uint32_t k = 0; k < letters; ++k) alphabet.push_back(r.Chance(30) ? r.Byte() : static_cast<uint8_t>(k));
  const uint32_t layers = r.Chance(3) ? 0 : 1 + r.Below(5);
  for (uint32_t k = 0; k < layers; ++k) draft.layers.push_back(RandomLayer(r, draft.width, draft.height, alphabet));
  if (r.Chance(30)) {
    const uint32_t extra = r.Below(4);
    for (uint32_t k = 0; k < extra; ++k) draft.trailer.push_back(r.Chance(50) ? alphabet[0] : r.Byte());
  }
  return draft;
}

struct Sweep {
  uint32_t seed;
  int pictures;
  uint32_t maxWidth;
  uint32_t maxHeight;
};

class RandomPicturesTest : public ::testing::TestWithParam<Sweep> {};

TEST_P(RandomPicturesTest, MatchTheLiteralDecoder) {
  const Sweep sweep = GetParam();
  Random r(sweep.seed);
  int decodedOk = 0;
  for (int n = 0; n < sweep.pictures; ++n) {
    const std::vector<uint8_t> file = trnwrite::WritePicture(RandomPicture(r, sweep.maxWidth, sweep.maxHeight));
    ASSERT_TRUE(MatchesReference(file)) << "picture " << n << " of seed " << sweep.seed;
    decodedOk += ReferenceDecode(AsBytes(file)).status == DecodeStatus::ok ? 1 : 0;
  }
  // Most pictures are whole; the rest (a plane misread by what follows it,
  // headers inside a layer) still have to fail the same way.
  EXPECT_GT(decodedOk, sweep.pictures * 3 / 4);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomPicturesTest,
                         ::testing::Values(Sweep{1, 3000, 70, 8}, Sweep{2, 3000, 70, 8}, Sweep{3, 2000, 12, 20},
                                           Sweep{4, 500, 300, 24}));

}  // namespace
}  // namespace zidiz::testing
