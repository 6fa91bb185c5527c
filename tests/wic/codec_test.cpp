// The codec's objects on their own: failures and their codes, the optional
// parts, reference counts, and several threads on one picture.
#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include "tests/plugin/test_support.h"
#include "tests/reference_decoder/reference_decoder.h"
#include "tests/wic/codec_host.h"
#include "tests/wic/test_pictures.h"
#include "tools/trnwrite/trnwrite.h"
#include "wic/codec_ids.h"

namespace zidiz::wic_tests {
namespace {

// Every test ends with each of the codec's objects released.
class CodecTest : public ::testing::Test {
 protected:
  // Locals of the test body are destroyed before TearDown, so their ComPtrs have let go by now.
  // Comparing texts rather than numbers makes a failure print the code's name.
  void TearDown() override { EXPECT_EQ(ResultText(CodecCanUnloadNow()), ResultText(S_OK)) << "an object lives on"; }
};
// Empty subclasses give each group its own suite name while all share the check in TearDown.
class Failures : public CodecTest {};
class Objects : public CodecTest {};
class Threads : public CodecTest {};

// Initialize's answer for `bytes`, and when it succeeds CopyPixels' for the
// first pixel; the bytes lie behind a guard page, read a few at a time.
struct Outcome {
  HRESULT initialized;
  // Stays E_FAIL when Initialize fails; otherwise GetFrame's failure or CopyPixels' answer.
  HRESULT copied;
};
// The guarded bytes are declared first and so destroyed last, after the stream, decoder and frame
// that may still refer to them. At most five bytes per read means that even the signature and
// header fields arrive in pieces, so the codec has to keep reading after a short read.
Outcome Decode(const ByteVector& bytes) {
  const plugin_tests::GuardedImage guarded(bytes);
  ComPtr<IStream> over;
  over.Attach(NewMemoryStream(guarded.Data(), bytes.size(), {.mostPerRead = 5}));
  const ComPtr<IWICBitmapDecoder> decoder = NewDecoder();
  Outcome outcome{decoder->Initialize(over.Get(), WICDecodeMetadataCacheOnLoad), E_FAIL};
  if (FAILED(outcome.initialized)) return outcome;
  ComPtr<IWICBitmapFrameDecode> frame;
  outcome.copied = decoder->GetFrame(0, &frame);
  if (FAILED(outcome.copied)) return outcome;
  // One pixel is enough to bring out errors in the layer data, which the tests below expect from
  // the copy and not from Initialize.
  const WICRect corner{0, 0, 1, 1};
  BYTE pixel = 0;
  outcome.copied = frame->CopyPixels(&corner, 1, 1, &pixel);
  return outcome;
}

// A header that is zero except for the signature, flags and dimensions. `size` must be at least
// 144, since the height's last byte goes to offset 143; a smaller size than 160 gives a truncated
// header, a larger one adds zero bytes after it.
ByteVector HeaderWith(uint32_t width, uint32_t height, uint8_t flags = 0, size_t size = 160) {
  ByteVector bytes(size, 0);
  bytes[0] = 'T';
  bytes[1] = 'R';
  bytes[2] = 'N';
  bytes[132] = flags;
  for (unsigned k = 0; k < 4; ++k) {
    // Least significant byte first: a width of 300 (0x12C) is stored as 2C 01 00 00.
    bytes[136 + size_t{k}] = static_cast<uint8_t>(width >> (8 * k));
    bytes[140 + size_t{k}] = static_cast<uint8_t>(height >> (8 * k));
  }
  return bytes;
}

TEST_F(Failures, HeaderProblemsShowInInitialize) {
  // Bytes without the full signature are an unknown format; once it matches, problems are a bad
  // image. The sizes sit on the limits: 1023 is one byte short of 256 four-byte colours,
  // 0xFFFFFFFF rounded up to a multiple of four no longer fits 32 bits, and 65536 * 65536 is
  // exactly 2^32. 0x80000000 is already a multiple of four, so its stride fits, but it is one more
  // than the INT_MAX a WICRect can express.
  const struct {
    const char* what;
    ByteVector bytes;
    HRESULT expected;
  } cases[] = {
      {"no bytes", {}, WINCODEC_ERR_UNKNOWNIMAGEFORMAT},
      {"two bytes of the signature", {'T', 'R'}, WINCODEC_ERR_UNKNOWNIMAGEFORMAT},
      {"another format's signature", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13}, WINCODEC_ERR_UNKNOWNIMAGEFORMAT},
      {"a signature in the wrong case", {'t', 'r', 'n', 0, 0, 0}, WINCODEC_ERR_UNKNOWNIMAGEFORMAT},
      {"the signature alone", {'T', 'R', 'N'}, WINCODEC_ERR_BADIMAGE},
      {"a header cut short", HeaderWith(4, 4, 0, 159), WINCODEC_ERR_BADIMAGE},
      {"a colour table cut short", HeaderWith(4, 4, 1, 160 + 1023), WINCODEC_ERR_BADIMAGE},
      {"a stride that overflows", HeaderWith(0xFFFFFFFF, 1), WINCODEC_ERR_BADIMAGE},
      {"a plane that overflows", HeaderWith(65536, 65536), WINCODEC_ERR_BADIMAGE},
      {"no columns", HeaderWith(0, 5), WINCODEC_ERR_BADIMAGE},
      {"no rows", HeaderWith(5, 0), WINCODEC_ERR_BADIMAGE},
      {"wider than WIC counts", HeaderWith(0x80000000u, 1), WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(ResultText(Decode(test.bytes).initialized), ResultText(test.expected)) << test.what;
  }
}

// Every cut of a layered picture: no crash, no read past the bytes, and the
// code the reference decoder's verdict calls for.
TEST_F(Failures, EveryCutOfAPicture) {
  const ByteVector whole = LayeredTestPicture();
  // The upper bound is inclusive, so the last round decodes the uncut picture.
  for (size_t length = 0; length <= whole.size(); ++length) {
    SCOPED_TRACE(::testing::Message() << length << " of " << whole.size() << " bytes");
    const ByteVector cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length));
    const Outcome outcome = Decode(cut);
    const zidiz::testing::ReferenceResult verdict = zidiz::testing::ReferenceDecode(cut);
    // Tested before the reference verdict, because a cut inside the three signature bytes calls
    // for a different code than a cut later in the header.
    if (length < 3) {
      EXPECT_EQ(ResultText(outcome.initialized), ResultText(WINCODEC_ERR_UNKNOWNIMAGEFORMAT));
    } else if (verdict.status == DecodeStatus::notAPicture || verdict.part == PicturePart::palette) {
      // Header and colour table are both read by Initialize, so a cut in either has to show there.
      EXPECT_EQ(ResultText(outcome.initialized), ResultText(WINCODEC_ERR_BADIMAGE));
    } else if (verdict.status == DecodeStatus::brokenData) {
      // Damage further on must not stop Initialize; it surfaces when the first copy decodes the
      // layers.
      EXPECT_EQ(ResultText(outcome.initialized), ResultText(S_OK));
      EXPECT_EQ(ResultText(outcome.copied), ResultText(WINCODEC_ERR_BADIMAGE));
    } else {
      EXPECT_EQ(ResultText(outcome.copied), ResultText(S_OK));
    }
  }
}

TEST_F(Failures, StreamsThatFailOrCannotBeHeld) {
  const ByteVector picture = LayeredTestPicture();
  // All of these are expected from Initialize, even with WICDecodeMetadataCacheOnDemand, so the
  // stream has to be read there and not at the first copy. The two stated sizes must end in
  // E_OUTOFMEMORY: cutting them down to a 32-bit size would give 0 for 2^62 and hide the problem.
  const struct {
    const char* what;
    StreamBehaviour behaviour;
    HRESULT expected;
  } cases[] = {
      {"a read fails at once", {.failReadsFrom = 0}, STG_E_READFAULT},
      {"a read fails after the header", {.mostPerRead = 64, .failReadsFrom = 200}, STG_E_READFAULT},
      {"the stream cannot seek", {.seekFails = true}, STG_E_INVALIDFUNCTION},
      {"a size no memory holds", {.statedSize = uint64_t{1} << 62}, E_OUTOFMEMORY},
      {"a size past 64 bits' half", {.statedSize = ~uint64_t{0}}, E_OUTOFMEMORY},
  };
  for (const auto& test : cases) {
    const ComPtr<IStream> stream = StreamOver(picture, test.behaviour);
    EXPECT_EQ(ResultText(NewDecoder()->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand)),
              ResultText(test.expected))
        << test.what;
  }
}

TEST_F(Failures, PlanesThatDoNotFitInMemory) {
  // The test relies on the allocation failing, which is only certain where the address space is
  // too small for it.
  if (!plugin_tests::kHugeBlocksFail) GTEST_SKIP() << "a 64-bit process may well get a block of 4 GB";
  const Outcome outcome = Decode(HugeTestPicture());
  // Opening such a picture succeeds, as its planes are not needed until pixels are asked for.
  EXPECT_EQ(ResultText(outcome.initialized), ResultText(S_OK));
  EXPECT_EQ(ResultText(outcome.copied), ResultText(E_OUTOFMEMORY));
}

TEST_F(Failures, CopyPixelsArguments) {
  const ByteVector picture = LayeredTestPicture();  // 13 x 7
  const ComPtr<IStream> stream = StreamOver(picture);
  const ComPtr<IWICBitmapDecoder> decoder = NewDecoder();
  ASSERT_EQ(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand), S_OK);
  ComPtr<IWICBitmapFrameDecode> frame;
  ASSERT_EQ(decoder->GetFrame(0, &frame), S_OK);
  BYTE buffer[13 * 7] = {};
  // Rectangles are x, y, width, height. The full picture needs 13 * 6 + 13 = 91 bytes, so 90 is
  // one short. INT_MAX + INT_MAX would wrap to -2 in 32 bits and pass a plain comparison with the
  // width. With stride 0x40000000 the size needed is 6 * 0x40000000 + 13, which exceeds 32 bits
  // and must count as too large for the buffer. An empty rectangle needs neither stride nor buffer
  // size.
  const struct {
    const char* what;
    WICRect rect;
    UINT stride;
    UINT size;
    HRESULT expected;
  } cases[] = {
      {"the whole picture", {0, 0, 13, 7}, 13, sizeof buffer, S_OK},
      {"an empty rectangle", {3, 3, 0, 0}, 0, 0, S_OK},
      {"past the right edge", {1, 0, 13, 1}, 13, sizeof buffer, E_INVALIDARG},
      {"past the bottom", {0, 6, 1, 2}, 13, sizeof buffer, E_INVALIDARG},
      {"left of the picture", {-1, 0, 2, 1}, 13, sizeof buffer, E_INVALIDARG},
      {"a negative width", {2, 0, -1, 1}, 13, sizeof buffer, E_INVALIDARG},
      {"a far corner whose sum wraps", {INT_MAX, INT_MAX, INT_MAX, INT_MAX}, 13, sizeof buffer, E_INVALIDARG},
      {"a stride below the width", {0, 0, 13, 2}, 12, sizeof buffer, E_INVALIDARG},
      {"a buffer one byte short", {0, 0, 13, 7}, 13, sizeof buffer - 1, WINCODEC_ERR_INSUFFICIENTBUFFER},
      {"a stride whose product overflows", {0, 0, 13, 7}, 0x40000000, sizeof buffer, WINCODEC_ERR_INSUFFICIENTBUFFER},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(ResultText(frame->CopyPixels(&test.rect, test.stride, test.size, buffer)), ResultText(test.expected))
        << test.what;
  }
  // A null rectangle means the whole picture, which leaves the null buffer as the only wrong
  // argument.
  EXPECT_EQ(frame->CopyPixels(nullptr, 13, sizeof buffer, nullptr), E_INVALIDARG);
}

TEST_F(Objects, OptionalPartsAnswerWicsCodes) {
  const ComPtr<IWICBitmapDecoder> decoder = NewDecoder();
  ASSERT_NE(decoder, nullptr);
  UINT count = 7;
  ComPtr<IWICBitmapFrameDecode> frame;
  const ComPtr<IWICImagingFactory> factory = ImagingFactory();
  ComPtr<IWICPalette> palette;
  ASSERT_EQ(factory->CreatePalette(&palette), S_OK);
  // Before Initialize.
  EXPECT_EQ(decoder->GetFrameCount(&count), WINCODEC_ERR_NOTINITIALIZED);
  EXPECT_EQ(decoder->GetFrame(0, &frame), WINCODEC_ERR_NOTINITIALIZED);
  EXPECT_EQ(decoder->CopyPalette(palette.Get()), WINCODEC_ERR_NOTINITIALIZED);
  GUID container{};
  // The container format is a property of the codec and not of a picture, so it is answered before
  // Initialize too.
  EXPECT_EQ(decoder->GetContainerFormat(&container), S_OK);
  EXPECT_TRUE(container == wic::kContainerFormat);

  const ByteVector picture = LayeredTestPicture();
  const ComPtr<IStream> stream = StreamOver(picture);
  ASSERT_EQ(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand), S_OK);
  // A decoder serves one stream for its lifetime; a second Initialize is refused even with the
  // same stream.
  EXPECT_EQ(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand), WINCODEC_ERR_WRONGSTATE);
  EXPECT_EQ(decoder->GetFrameCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(decoder->GetFrame(1, &frame), WINCODEC_ERR_FRAMEMISSING);
  ComPtr<IWICBitmapSource> source;
  EXPECT_EQ(decoder->GetPreview(&source), WINCODEC_ERR_UNSUPPORTEDOPERATION);
  EXPECT_EQ(decoder->GetThumbnail(&source), WINCODEC_ERR_CODECNOTHUMBNAIL);
  ComPtr<IWICMetadataQueryReader> reader;
  EXPECT_EQ(decoder->GetMetadataQueryReader(&reader), WINCODEC_ERR_UNSUPPORTEDOPERATION);
  // Set to a value that cannot be the answer, so that the zero below proves the codec wrote it.
  count = 7;
  EXPECT_EQ(decoder->GetColorContexts(0, nullptr, &count), S_OK);
  EXPECT_EQ(count, 0u);

  ASSERT_EQ(decoder->GetFrame(0, &frame), S_OK);
  double dpiX = 0;
  double dpiY = 0;
  EXPECT_EQ(frame->GetResolution(&dpiX, &dpiY), S_OK);
  EXPECT_EQ(dpiX, 96.0);
  EXPECT_EQ(dpiY, 96.0);
  EXPECT_EQ(frame->GetThumbnail(&source), WINCODEC_ERR_CODECNOTHUMBNAIL);
  EXPECT_EQ(frame->GetMetadataQueryReader(&reader), WINCODEC_ERR_UNSUPPORTEDOPERATION);
  count = 7;
  EXPECT_EQ(frame->GetColorContexts(0, nullptr, &count), S_OK);
  EXPECT_EQ(count, 0u);
  ComPtr<IWICBitmapSource> asSource;
  EXPECT_EQ(frame.As(&asSource), S_OK);
  ComPtr<IWICBitmapDecoder> notADecoder;
  // The frame is a bitmap source but not a decoder, so asking it for the decoder's interface must
  // fail and leave the pointer null.
  EXPECT_EQ(frame.As(&notADecoder), E_NOINTERFACE);
  EXPECT_EQ(notADecoder, nullptr);
}

TEST_F(Objects, PalettesOfContainerAndFrame) {
  // With a colour table: the container's palette is the frame's.
  const ByteVector coloured = LayeredTestPicture();
  const zidiz::testing::ReferenceResult decoded = zidiz::testing::ReferenceDecode(coloured);
  ASSERT_EQ(decoded.status, DecodeStatus::ok);
  std::vector<WICColor> expected;
  for (size_t k = 0; k < 256; ++k) {
    // The reference's info block holds a 40-byte bitmap header followed by four-byte entries in
    // the order blue, green, red, unused. WICColor is 0xAARRGGBB, so the bytes 10 20 30 00 become
    // 0xFF302010, with the alpha set to opaque here.
    const uint8_t* quad = decoded.info.data() + 40 + 4 * k;
    expected.push_back(0xFF000000u | WICColor{quad[2]} << 16 | WICColor{quad[1]} << 8 | quad[0]);
  }
  const ComPtr<IWICBitmapDecoder> decoder = NewDecoder();
  const ComPtr<IStream> stream = StreamOver(coloured);
  ASSERT_EQ(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand), S_OK);
  ComPtr<IWICBitmapFrameDecode> frame;
  ASSERT_EQ(decoder->GetFrame(0, &frame), S_OK);
  std::vector<WICColor> containerColours;
  std::vector<WICColor> frameColours;
  const ComPtr<IWICImagingFactory> factory = ImagingFactory();
  ComPtr<IWICPalette> palette;
  ASSERT_EQ(factory->CreatePalette(&palette), S_OK);
  // A decoder is no IWICBitmapSource, so ReadColours cannot take it and its palette is read by
  // hand.
  ASSERT_EQ(decoder->CopyPalette(palette.Get()), S_OK);
  UINT count = 0;
  ASSERT_EQ(palette->GetColorCount(&count), S_OK);
  containerColours.resize(count);
  ASSERT_EQ(palette->GetColors(count, containerColours.data(), &count), S_OK);
  ASSERT_EQ(ReadColours(frame.Get(), &frameColours), S_OK);
  EXPECT_EQ(containerColours, expected);
  EXPECT_EQ(frameColours, expected);

  // Without one: the frame has the opaque grey ramp, the container none.
  const ByteVector grey = GreyTestPicture();
  const ComPtr<IWICBitmapDecoder> greyDecoder = NewDecoder();
  const ComPtr<IStream> greyStream = StreamOver(grey);
  ASSERT_EQ(greyDecoder->Initialize(greyStream.Get(), WICDecodeMetadataCacheOnDemand), S_OK);
  EXPECT_EQ(greyDecoder->CopyPalette(palette.Get()), WINCODEC_ERR_PALETTEUNAVAILABLE);
  ComPtr<IWICBitmapFrameDecode> greyFrame;
  ASSERT_EQ(greyDecoder->GetFrame(0, &greyFrame), S_OK);
  ASSERT_EQ(ReadColours(greyFrame.Get(), &frameColours), S_OK);
  ASSERT_EQ(frameColours.size(), 256u);
  // Entry k has k in all three channels: entry 0x80 is 0xFF808080.
  for (UINT k = 0; k < 256; ++k) EXPECT_EQ(frameColours[k], 0xFF000000u | k << 16 | k << 8 | k) << k;
}

TEST_F(Objects, QueryCapabilityLeavesTheStreamWhereItWas) {
  const ByteVector picture = LayeredTestPicture();
  // Starts like a ZIP archive, a format the codec must decline.
  const ByteVector other = {'P', 'K', 3, 4, 0, 0, 0, 0};
  for (const ByteVector* bytes : {&picture, &other}) {
    // Two bytes per read split the three-byte signature over at least two reads.
    const ComPtr<IStream> stream = StreamOver(*bytes, {.mostPerRead = 2});
    const ComPtr<IWICBitmapDecoder> decoder = NewDecoder();
    DWORD capability = 99;
    ASSERT_EQ(decoder->QueryCapability(stream.Get(), &capability), S_OK);
    // A foreign format is not an error: the call succeeds and reports no capabilities. The 99 set
    // above shows that the value was written.
    EXPECT_EQ(capability, bytes == &picture ? DWORD{WICBitmapDecoderCapabilityCanDecodeAllImages} : 0u);
    ULARGE_INTEGER position{};
    // Seeking by zero from the current position moves nothing and reports where the stream stands.
    ASSERT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 0u);
  }
}

// COM's own rules for the class object and the objects' counts.
TEST_F(Objects, ClassObjectAndReferenceCounts) {
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(CodecGetClassObject(CLSID_WICImagingFactory, IID_PPV_ARGS(&factory)), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(factory, nullptr);
  ASSERT_EQ(CodecGetClassObject(wic::kDecoderClsid, IID_PPV_ARGS(&factory)), S_OK);
  // The class factory alone counts as a live object, before any decoder exists.
  EXPECT_EQ(CodecCanUnloadNow(), S_FALSE);
  // Any IUnknown serves as the outer object, because the codec must refuse aggregation whatever it
  // is given. This one is a second reference to the factory, so both have to be reset before the
  // factory goes.
  ComPtr<IUnknown> outer;
  ASSERT_EQ(factory.As(&outer), S_OK);
  ComPtr<IWICBitmapDecoder> decoder;
  EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_PPV_ARGS(&decoder)), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&decoder)), S_OK);
  // The decoder counts its own references: two after AddRef, one after Release.
  EXPECT_EQ(decoder->AddRef(), 2u);
  EXPECT_EQ(decoder->Release(), 1u);
  ComPtr<IWICBitmapFrameDecode> frame;
  const ByteVector picture = LayeredTestPicture();
  const ComPtr<IStream> stream = StreamOver(picture);
  ASSERT_EQ(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand), S_OK);
  ASSERT_EQ(decoder->GetFrame(0, &frame), S_OK);
  // Everything but the frame is let go here, so what follows shows what the frame holds on its
  // own.
  decoder.Reset();
  outer.Reset();
  factory.Reset();
  // The frame alone keeps the module, and still has its picture.
  EXPECT_EQ(CodecCanUnloadNow(), S_FALSE);
  UINT width = 0;
  UINT height = 0;
  EXPECT_EQ(frame->GetSize(&width, &height), S_OK);
  EXPECT_EQ(width, 13u);
  BYTE pixels[13 * 7];
  EXPECT_EQ(frame->CopyPixels(nullptr, 13, sizeof pixels, pixels), S_OK);
  frame.Reset();
  EXPECT_EQ(CodecCanUnloadNow(), S_OK);
  // A server lock holds the module as an object does.
  ASSERT_EQ(CodecGetClassObject(wic::kDecoderClsid, IID_PPV_ARGS(&factory)), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  // With the factory gone, only the lock remains to keep the module loaded.
  factory.Reset();
  EXPECT_EQ(CodecCanUnloadNow(), S_FALSE);
  // Unlocking needs a factory again, and it need not be the one that took the lock: the lock
  // belongs to the module.
  ASSERT_EQ(CodecGetClassObject(wic::kDecoderClsid, IID_PPV_ARGS(&factory)), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  // Unlocks without a lock release neither the live factory's hold nor
  // any lock taken later.
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(CodecCanUnloadNow(), S_FALSE);
  factory.Reset();
  EXPECT_EQ(CodecCanUnloadNow(), S_OK);
  // A lock taken after the surplus unlocks must still hold. A lock count that had dropped to -2
  // would only reach -1 here, and the module would look free to unload once the factory is
  // released.
  ASSERT_EQ(CodecGetClassObject(wic::kDecoderClsid, IID_PPV_ARGS(&factory)), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory.Reset();
  EXPECT_EQ(CodecCanUnloadNow(), S_FALSE);
  ASSERT_EQ(CodecGetClassObject(wic::kDecoderClsid, IID_PPV_ARGS(&factory)), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  // The last lock and object are gone, which TearDown then confirms.
  factory.Reset();
}

// Eight threads at once on one decoder: frames of their own and one shared,
// whose first CopyPixels decodes; all see the single-threaded picture.
TEST_F(Threads, OnePictureFromEightThreads) {
  const ByteVector picture = GreyTestPicture();
  const zidiz::testing::ReferenceResult decoded = zidiz::testing::ReferenceDecode(picture);
  ASSERT_EQ(decoded.status, DecodeStatus::ok);
  ByteVector expected;
  for (uint32_t y = 0; y < decoded.height; ++y) {
    // The reference stores the bottom row first, while WIC hands over the top row first: with
    // height 7, y = 0 reads stored row 6. Only `width` bytes are taken from each stride, leaving
    // out the filler columns.
    const uint8_t* row = decoded.pixels.data() + size_t{decoded.height - 1 - y} * decoded.stride;
    expected.insert(expected.end(), row, row + decoded.width);
  }
  // The first decode happens once per picture, so each round takes a new decoder to give the
  // threads another chance to collide in it.
  for (int round = 0; round < 10; ++round) {
    const ComPtr<IWICBitmapDecoder> decoder = NewDecoder();
    const ComPtr<IStream> stream = StreamOver(picture);
    ASSERT_EQ(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand), S_OK);
    ComPtr<IWICBitmapFrameDecode> shared;
    ASSERT_EQ(decoder->GetFrame(0, &shared), S_OK);
    constexpr int kThreads = 8;
    // Sized before the threads start, so no element moves and each thread writes only its own.
    std::vector<ByteVector> seen(kThreads);
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
      // `k` is captured by value because the loop changes it while the threads run; the rest is
      // captured by reference and stays alive until the joins below.
      threads.emplace_back([&, k] {
        ComPtr<IWICBitmapFrameDecode> own;
        IWICBitmapFrameDecode* frame = shared.Get();
        // Odd threads ask for a frame of their own, even ones use the shared frame, so both ways
        // into the first decode compete.
        if (k % 2 == 1 && SUCCEEDED(decoder->GetFrame(0, &own))) frame = own.Get();
        const WICRect whole{0, 0, static_cast<INT>(decoded.width), static_cast<INT>(decoded.height)};
        // An emptied result cannot equal the expected pixels, so a failed read shows up in the
        // main thread's check.
        if (FAILED(ReadRect(frame, whole, decoded.width, &seen[static_cast<size_t>(k)]))) seen[static_cast<size_t>(k)].clear();
      });
    }
    for (std::thread& thread : threads) thread.join();
    // EXPECT_TRUE instead of EXPECT_EQ keeps a mismatch from printing both pixel arrays.
    for (int k = 0; k < kThreads; ++k) EXPECT_TRUE(seen[static_cast<size_t>(k)] == expected) << "thread " << k << ", round " << round;
  }
}

}  // namespace
}  // namespace zidiz::wic_tests
