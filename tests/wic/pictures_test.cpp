// Every reference picture through the codec, from a file and from memory
// streams that hand over a few bytes at a time, against trnconv's decode;
// then through WIC's own converter and scaler, as Explorer's thumbnailer
// takes a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/wic/codec_host.h"
#include "tests/wic/test_pictures.h"

namespace zidiz::wic_tests {
namespace {

// A stride above the row's width and odd.
UINT OddStride(UINT width) { return width + 1 + width % 2; }

// Cuts `rect` out of the reference's index plane and packs its rows without padding, so what
// ReadRect returns has to be packed too, whatever stride was used. The rectangle must lie inside
// the picture, as nothing here checks it.
ByteVector ExpectedRect(const Pixels& pixels, const WICRect& rect) {
  ByteVector rows;
  for (INT y = rect.Y; y < rect.Y + rect.Height; ++y) {
    // With a width of 10 and a rectangle at X 3, Y 2, the first row starts at index 2 * 10 + 3 =
    // 23. The product is taken in size_t so that a large picture does not overflow INT.
    const auto at = pixels.indices.begin() + static_cast<ptrdiff_t>(size_t{static_cast<UINT>(y)} * pixels.width) + rect.X;
    rows.insert(rows.end(), at, at + rect.Width);
  }
  return rows;
}

// The whole picture, a middle part, a corner pixel, a row and a column.
std::vector<WICRect> TestRects(UINT width, UINT height) {
  const auto w = static_cast<INT>(width);
  const auto h = static_cast<INT>(height);
  // A 7 x 5 picture gives a middle part at 2,1 of 3 x 2, the corner pixel 6,4, row 2 and column 3.
  // The max keeps the middle part from being empty when a side is one pixel. Both sides must be at
  // least 1.
  return {{0, 0, w, h},
          {w / 3, h / 4, std::max(1, w / 2), std::max(1, h / 2)},
          {w - 1, h - 1, 1, 1},
          {0, h / 2, w, 1},
          {w / 2, 0, 1, h}};
}

struct StreamWay {
  const char* name;
  // Fields not named in the table below keep StreamBehaviour's defaults, so each entry states only
  // its deviations.
  StreamBehaviour behaviour;
  bool startAtEnd;  // the stream stands at its end when handed over
};

// Each of these ways must give the same outcome as the plain file: the codec has to gather short
// reads, go back to the start by itself and not depend on what Stat claims.
const StreamWay kMemoryWays[] = {
    {"memory, up to 7 bytes a read, positioned at its end", {.mostPerRead = 7}, true},
    {"memory, up to 3 bytes a read, size untold", {.mostPerRead = 3, .tellsSize = false}, false},
    {"memory, all at once, claiming to be shorter", {.statedSize = 100}, false},
    {"memory, all at once, claiming to be longer", {.statedSize = 1 << 20}, false},
};

// An ASSERT that fails in here leaves only this helper; the calling test goes on with its next
// check.
void ExpectFrameMatches(IWICBitmapFrameDecode* frame, const Pixels& expected) {
  UINT width = 0;
  UINT height = 0;
  ASSERT_EQ(frame->GetSize(&width, &height), S_OK);
  ASSERT_EQ(width, expected.width);
  ASSERT_EQ(height, expected.height);
  WICPixelFormatGUID format{};
  ASSERT_EQ(frame->GetPixelFormat(&format), S_OK);
  EXPECT_TRUE(format == GUID_WICPixelFormat8bppIndexed);
  std::vector<WICColor> colours;
  ASSERT_EQ(ReadColours(frame, &colours), S_OK);
  EXPECT_EQ(colours, expected.colours);
  for (const WICRect& rect : TestRects(width, height)) {
    SCOPED_TRACE(::testing::Message() << "rectangle " << rect.X << "," << rect.Y << " " << rect.Width << " x "
                                    << rect.Height);
    // The packed stride and a padded one: 4 pixels are read with strides 4 and 5, 5 pixels with 5
    // and 7. A codec that mistakes the stride for the row's width fails on the second.
    for (const UINT stride : {static_cast<UINT>(rect.Width), OddStride(static_cast<UINT>(rect.Width))}) {
      ByteVector rows;
      ASSERT_EQ(ReadRect(frame, rect, stride, &rows), S_OK) << "stride " << stride;
      EXPECT_TRUE(rows == ExpectedRect(expected, rect)) << "stride " << stride;
    }
  }
}

// Explorer's way: the frame to 32bppBGRA, then scaled.
void ExpectWicTakesFrame(IWICBitmapFrameDecode* frame, const Pixels& expected) {
  const ComPtr<IWICImagingFactory> factory = ImagingFactory();
  ComPtr<IWICFormatConverter> converter;
  ASSERT_EQ(factory->CreateFormatConverter(&converter), S_OK);
  // The converter draws on the frame only when pixels are asked for, so a decoding failure would
  // show in CopyPixels below rather than here.
  ASSERT_EQ(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                  WICBitmapPaletteTypeCustom),
            S_OK);
  // A WICColor is 0xAARRGGBB, which little-endian memory holds as B, G, R, A. The converter's
  // bytes can therefore land straight in this vector and be compared as whole colours.
  std::vector<WICColor> bgra(size_t{expected.width} * expected.height);
  ASSERT_EQ(converter->CopyPixels(nullptr, expected.width * 4, static_cast<UINT>(bgra.size() * 4),
                                  reinterpret_cast<BYTE*>(bgra.data())),
            S_OK);
  size_t differing = 0;
  // Each reference index is looked up in the reference's palette; a comparison that differs adds
  // 1, so one failure reports the number of wrong pixels.
  for (size_t k = 0; k < bgra.size(); ++k) differing += bgra[k] != expected.colours[expected.indices[k]];
  EXPECT_EQ(differing, 0u) << "pixels of the 32bppBGRA conversion differ from the colours of trnconv's";

  // Nearest neighbour takes source pixel (x * width / scaledWidth, y * height / scaledHeight).
  const UINT scaledWidth = std::max(1u, expected.width / 2);
  // A third of the height, rounded up: 10 rows become 4, and 1 row stays 1. The width is halved
  // rounding down, so there the max is what keeps a width of 1 from becoming 0.
  const UINT scaledHeight = std::max(1u, (expected.height + 2) / 3);
  // The scaler sits once directly on the codec's frame and once on the converter. The casts give
  // both list elements the same type, which the braces need.
  for (IWICBitmapSource* source : {static_cast<IWICBitmapSource*>(frame), static_cast<IWICBitmapSource*>(converter.Get())}) {
    ComPtr<IWICBitmapScaler> scaler;
    ASSERT_EQ(factory->CreateBitmapScaler(&scaler), S_OK);
    ASSERT_EQ(scaler->Initialize(source, scaledWidth, scaledHeight, WICBitmapInterpolationModeNearestNeighbor), S_OK);
    WICPixelFormatGUID format{};
    ASSERT_EQ(scaler->GetPixelFormat(&format), S_OK);
    // The scaler is asked for its output format instead of one being assumed. Indexed output is
    // compared as indices, anything else as four-byte colours.
    const bool indexed = format == GUID_WICPixelFormat8bppIndexed;
    const UINT pixelBytes = indexed ? 1 : 4;
    ByteVector scaled(size_t{scaledWidth} * scaledHeight * pixelBytes);
    ASSERT_EQ(scaler->CopyPixels(nullptr, scaledWidth * pixelBytes, static_cast<UINT>(scaled.size()), scaled.data()),
              S_OK);
    size_t wrong = 0;
    for (UINT y = 0; y < scaledHeight; ++y) {
      for (UINT x = 0; x < scaledWidth; ++x) {
        // With 10 x 10 scaled to 5 x 4, the target pixel x 4, y 3 comes from column 4 * 10 / 5 = 8
        // and row 3 * 10 / 4 = 7, which is index 78.
        const size_t from = size_t{y * expected.height / scaledHeight} * expected.width + x * expected.width / scaledWidth;
        const size_t at = size_t{y} * scaledWidth + x;
        if (indexed) {
          wrong += scaled[at] != expected.indices[from];
        } else {
          WICColor colour = 0;
          // Copied out byte by byte because the buffer is a plain byte vector, not an array of
          // colours.
          std::memcpy(&colour, scaled.data() + 4 * at, 4);
          wrong += colour != expected.colours[expected.indices[from]];
        }
      }
    }
    EXPECT_EQ(wrong, 0u) << (indexed ? "indexed" : "BGRA") << " scaled pixels differ";
  }
}

// A picture of no pixels WIC cannot take at all; otherwise trnconv's failures
// of the header show in Initialize, those of a layer in CopyPixels.
bool FailsInInitialize(const Reference& reference) {
  const ByteVector& bytes = reference.picture;
  // Reads a little-endian 32-bit value without a bounds check, so the size test has to stand
  // before its calls.
  const auto word = [&bytes](size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
  };
  // Width and height stand at 136 and 140. A zero in either counts as a refusal even when trnconv
  // itself decoded the picture.
  if (bytes.size() >= 160 && (word(136) == 0 || word(140) == 0)) return true;
  // A failure text that names a broken layer yields false: the header is sound then, and the error
  // is expected only once pixels are read.
  return !reference.expected && reference.failure.find("broken data: layer ") == std::string::npos;
}

// Three outcomes are told apart: refused in Initialize, opened but failing when pixels are read,
// and decoded in full.
void ExpectReference(const Reference& reference, IStream* stream, bool wicOnTop) {
  const ComPtr<IWICBitmapDecoder> decoder = NewDecoder();
  ASSERT_NE(decoder, nullptr);
  const HRESULT initialized = decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand);
  if (FailsInInitialize(reference)) {
    EXPECT_EQ(ResultText(initialized), ResultText(WINCODEC_ERR_BADIMAGE)) << reference.failure;
    return;
  }
  ASSERT_EQ(ResultText(initialized), ResultText(S_OK));
  ComPtr<IWICBitmapFrameDecode> frame;
  ASSERT_EQ(decoder->GetFrame(0, &frame), S_OK);
  if (!reference.expected) {
    UINT width = 0;
    UINT height = 0;
    ASSERT_EQ(frame->GetSize(&width, &height), S_OK);
    const WICRect corner{0, 0, 1, 1};
    ByteVector rows;
    // Asked twice, so that a frame which keeps state from the first failed decode cannot hand over
    // half-made pixels the second time.
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(ResultText(ReadRect(frame.Get(), corner, 1, &rows)), ResultText(WINCODEC_ERR_BADIMAGE))
          << reference.failure;
    }
    return;
  }
  ExpectFrameMatches(frame.Get(), *reference.expected);
  // WIC's converter and scaler run only for the file stream; the memory ways differ just in how
  // the bytes arrive.
  if (wicOnTop) ExpectWicTakesFrame(frame.Get(), *reference.expected);
}

TEST(Pictures, EqualTrnconvsDecodeFromEveryStream) {
  const std::vector<Reference> references = LoadReferences();
  // Without a minimum, an empty reference directory would let the loop below pass with nothing
  // tested.
  ASSERT_GE(references.size(), 10u) << "give --references=DIR, made by make_references.cmake";
  size_t compared = 0;
  for (const Reference& reference : references) {
    SCOPED_TRACE(reference.name);
    ASSERT_TRUE(reference.expected || !reference.failure.empty()) << "no bitmap and no failure from trnconv";
    // Counts the references that have a bitmap; the minimum at the end keeps a set made up of
    // failures from passing.
    compared += reference.expected.has_value();
    {
      SCOPED_TRACE("file");
      const ComPtr<IStream> file = FileStream(Wide(ReferencePath(reference.name)));
      ASSERT_NE(file, nullptr);
      ExpectReference(reference, file.Get(), true);
    }
    for (const StreamWay& way : kMemoryWays) {
      SCOPED_TRACE(way.name);
      const ComPtr<IStream> memory =
          StreamOver(reference.picture, way.behaviour, way.startAtEnd ? reference.picture.size() : 0);
      ExpectReference(reference, memory.Get(), false);
    }
  }
  EXPECT_GE(compared, 10u);
  // The decoders, frames and streams went out of scope inside the loops, so a reference leaked by
  // the codec would show here as something other than S_OK.
  EXPECT_EQ(CodecCanUnloadNow(), S_OK);
}

// With the codec installed, through WIC alone as any program reads a file:
// every reference that trnconv decodes comes out as trnconv's (one of no
// pixels, which WIC cannot take, refused as from the codec itself).
TEST(Installed, DecodesTheReferencesAsTrnconv) {
  const std::vector<Reference> references = LoadReferences();
  ASSERT_GE(references.size(), 10u) << "give --references=DIR, made by make_references.cmake";
  size_t compared = 0;
  for (const Reference& reference : references) {
    if (!reference.expected) continue;
    SCOPED_TRACE(reference.name);
    ComPtr<IWICBitmapDecoder> decoder;
    const HRESULT created = ImagingFactory()->CreateDecoderFromFilename(
        Wide(ReferencePath(reference.name)).c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand, &decoder);
    // References without a bitmap were skipped above, so only a zero width or height can make this
    // true.
    if (FailsInInitialize(reference)) {
      EXPECT_EQ(ResultText(created), ResultText(WINCODEC_ERR_BADIMAGE));
      continue;
    }
    ASSERT_EQ(ResultText(created), ResultText(S_OK));
    ComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(decoder->GetFrame(0, &frame), S_OK);
    ExpectFrameMatches(frame.Get(), *reference.expected);
    ++compared;
  }
  // Counted apart from the check on the number loaded, since skipped and refused references do not
  // add to it.
  EXPECT_GE(compared, 10u);
}

}  // namespace
}  // namespace zidiz::wic_tests
