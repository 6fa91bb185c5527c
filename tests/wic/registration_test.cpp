// The codec as WIC finds it once regsvr32 has registered it, and after
// regsvr32 /u, and a registration that fails half-way. check_registration.cmake
// runs the groups around the registrations and compares the registry.
#include <gtest/gtest.h>

#include "tests/wic/codec_host.h"
#include "tests/wic/test_pictures.h"
#include "wic/codec_ids.h"

namespace zidiz::wic_tests {
namespace {

using GetText = HRESULT (STDMETHODCALLTYPE IWICBitmapCodecInfo::*)(UINT, WCHAR*, UINT*);

// Asks twice, first for the length and then for the text. On failure it gives "?", which equals
// none of the strings the tests expect.
std::wstring TextOf(IWICBitmapCodecInfo* info, GetText get) {
  UINT length = 0;
  if (FAILED((info->*get)(0, nullptr, &length)) || length == 0) return L"?";
  std::wstring text(length, L'\0');
  if (FAILED((info->*get)(length, text.data(), &length))) return L"?";
  // WIC's length includes the terminating null: ".trn" is reported as 5 and cut to 4 here.
  text.resize(length - 1);
  return text;
}

// Keeps the low byte of each character, which is exact for ASCII only: U+0141 would come out as
// "A" (0x41).
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Our decoder among those WIC enumerates, once.
ComPtr<IWICBitmapDecoderInfo> ListedDecoder(int* listed) {
  ComPtr<IEnumUnknown> components;
  *listed = 0;
  ComPtr<IWICBitmapDecoderInfo> ours;
  if (FAILED(ImagingFactory()->CreateComponentEnumerator(WICDecoder, WICComponentEnumerateDefault, &components))) {
    return nullptr;
  }
  ComPtr<IUnknown> component;
  ULONG got = 0;
  // Next returns S_FALSE once nothing is left, which ends the loop.
  while (components->Next(1, &component, &got) == S_OK) {
    ComPtr<IWICBitmapDecoderInfo> info;
    CLSID clsid{};
    // A component without the decoder interface, or one whose CLSID cannot be read, is passed over
    // and does not end the search.
    if (SUCCEEDED(component.As(&info)) && SUCCEEDED(info->GetCLSID(&clsid)) && clsid == wic::kDecoderClsid) {
      ours = info;
      // Counts on after a match instead of stopping, so that a decoder listed twice shows as 2.
      ++*listed;
    }
    component.Reset();
  }
  return ours;
}

// Little-endian: the bytes 40 01 00 00 (hex) give 320. The caller must make sure that `at` + 3
// lies inside the picture.
uint32_t HeaderWord(const ByteVector& picture, size_t at) {
  return uint32_t{picture[at]} | uint32_t{picture[at + 1]} << 8 | uint32_t{picture[at + 2]} << 16 |
         uint32_t{picture[at + 3]} << 24;
}

// The decoder WIC picks for the file, its size and every pixel copied.
void ExpectPicked(const std::string& path, const ByteVector& picture) {
  ComPtr<IWICBitmapDecoder> decoder;
  ASSERT_EQ(ResultText(ImagingFactory()->CreateDecoderFromFilename(Wide(path).c_str(), nullptr, GENERIC_READ,
                                                                   WICDecodeMetadataCacheOnDemand, &decoder)),
            ResultText(S_OK));
  GUID container{};
  ASSERT_EQ(decoder->GetContainerFormat(&container), S_OK);
  // That a decoder was made does not show whose it is; the container format and the friendly name
  // do.
  EXPECT_TRUE(container == wic::kContainerFormat);
  ComPtr<IWICBitmapDecoderInfo> info;
  ASSERT_EQ(decoder->GetDecoderInfo(&info), S_OK);
  EXPECT_EQ(Narrow(TextOf(info.Get(), &IWICBitmapCodecInfo::GetFriendlyName)), "Tarnelia Decoder");
  ComPtr<IWICBitmapFrameDecode> frame;
  ASSERT_EQ(decoder->GetFrame(0, &frame), S_OK);
  UINT width = 0;
  UINT height = 0;
  ASSERT_EQ(frame->GetSize(&width, &height), S_OK);
  EXPECT_EQ(width, HeaderWord(picture, 136));
  EXPECT_EQ(height, HeaderWord(picture, 140));
  // One byte a pixel, as the frames are 8bppIndexed, with the width as stride. Only the success of
  // the copy is checked here, not the pixels' values.
  ByteVector pixels(size_t{width} * height);
  EXPECT_EQ(frame->CopyPixels(nullptr, width, static_cast<UINT>(pixels.size()), pixels.data()), S_OK);
}

TEST(Registered, ListedByWicsEnumerator) {
  int listed = 0;
  const ComPtr<IWICBitmapDecoderInfo> info = ListedDecoder(&listed);
  // Has to be an ASSERT: with nothing listed, `info` is null and the calls below would go through
  // it.
  ASSERT_EQ(listed, 1);
  EXPECT_EQ(Narrow(TextOf(info.Get(), &IWICBitmapCodecInfo::GetFriendlyName)), "Tarnelia Decoder");
  EXPECT_EQ(Narrow(TextOf(info.Get(), &IWICBitmapCodecInfo::GetFileExtensions)), ".trn");
  EXPECT_EQ(Narrow(TextOf(info.Get(), &IWICBitmapCodecInfo::GetMimeTypes)), "image/x-tarnelia");
  EXPECT_EQ(Narrow(TextOf(info.Get(), &IWICBitmapCodecInfo::GetAuthor)), "zidiz");
  GUID guid{};
  ASSERT_EQ(info->GetContainerFormat(&guid), S_OK);
  EXPECT_TRUE(guid == wic::kContainerFormat);
  ASSERT_EQ(info->GetVendorGUID(&guid), S_OK);
  EXPECT_TRUE(guid == wic::kVendor);
  // Room for more than the one format expected, so that a surplus format would show in `count`.
  GUID formats[4] = {};
  UINT count = 0;
  ASSERT_EQ(info->GetPixelFormats(4, formats, &count), S_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_TRUE(formats[0] == GUID_WICPixelFormat8bppIndexed);
  UINT patterns = 0;
  UINT bytes = 0;
  // The first call only asks for the number of patterns and the bytes they take, including the
  // pattern and mask data that the structures point to.
  ASSERT_EQ(info->GetPatterns(0, nullptr, &patterns, &bytes), S_OK);
  ASSERT_EQ(patterns, 1u);
  // Must outlive `pattern`, whose Pattern and Mask pointers lead into this same buffer.
  std::vector<BYTE> storage(bytes);
  auto* pattern = reinterpret_cast<WICBitmapPattern*>(storage.data());
  ASSERT_EQ(info->GetPatterns(bytes, pattern, &patterns, &bytes), S_OK);
  EXPECT_EQ(pattern->Position.QuadPart, 0u);
  // Has to hold before the next lines, which read three bytes from both the pattern and the mask.
  ASSERT_EQ(pattern->Length, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pattern->Pattern), 3), "TRN");
  // Mask bytes of 0xFF make every bit of the three letters count.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pattern->Mask), 3), "\xFF\xFF\xFF");
  EXPECT_FALSE(pattern->EndOfStream);
}

TEST(Registered, PickedForTarneliaFilesWithOrWithoutExtension) {
  ASSERT_FALSE(RegisteredPicture().empty()) << "give --registered=PICTURE";
  const ByteVector picture = ReadFileBytes(RegisteredPicture());
  // ExpectPicked reads the header up to byte 143, which this makes sure exists.
  ASSERT_GT(picture.size(), 160u);
  // Named .trn, and named nothing at all: then WIC goes by the pattern alone.
  for (const char* name : {"registered-picture.trn", "registered-picture"}) {
    SCOPED_TRACE(name);
    // The copy goes into the working directory; FALSE lets it replace one left over from an
    // earlier run.
    ASSERT_TRUE(CopyFileA(RegisteredPicture().c_str(), name, FALSE));
    ExpectPicked(name, picture);
    // Reached even when an ASSERT in ExpectPicked fails, since that leaves only the helper. The
    // helper's decoder is released by then and no longer holds the file open.
    DeleteFileA(name);
  }
  ComPtr<IWICBitmapDecoder> created;
  // Also made through COM directly, which needs the class registration but not WIC's list of
  // decoders.
  EXPECT_EQ(CoCreateInstance(wic::kDecoderClsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&created)), S_OK);
}

TEST(Unregistered, NotFoundAnyMore) {
  ASSERT_FALSE(RegisteredPicture().empty()) << "give --registered=PICTURE";
  int listed = 0;
  ListedDecoder(&listed);
  // The returned pointer is ignored; the count alone decides.
  EXPECT_EQ(listed, 0);
  ComPtr<IWICBitmapDecoder> decoder;
  // WIC must find no decoder at all for the picture, which is a different answer from a decoder
  // that refuses it.
  EXPECT_EQ(ResultText(ImagingFactory()->CreateDecoderFromFilename(Wide(RegisteredPicture()).c_str(), nullptr,
                                                                   GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                                   &decoder)),
            ResultText(WINCODEC_ERR_COMPONENTNOTFOUND));
  EXPECT_EQ(CoCreateInstance(wic::kDecoderClsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&decoder)),
            REGDB_E_CLASSNOTREG);
}

// A registration that fails after writing most of its values takes them away
// again. Below a volatile key no lasting key can be made: the last value the
// codec writes, Windows Photo Viewer's, cannot be.
TEST(FailedRegistration, LeavesNothingBehind) {
  const wchar_t* photoViewer = L"SOFTWARE\\Microsoft\\Windows Photo Viewer";
  HKEY key = nullptr;
  DWORD disposition = 0;
  // Needs the right to write below HKEY_LOCAL_MACHINE. A volatile key accepts only volatile
  // subkeys, and this is what makes the codec's last write fail.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, photoViewer, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                            &key, &disposition),
            ERROR_SUCCESS);
  // Closes the handle only; the key itself stays in place for the registration that follows.
  RegCloseKey(key);
  const HRESULT registered = CodecRegisterServer();
  // Removed before the first check on the outcome, because a failing ASSERT would leave the test
  // with the key still there.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, photoViewer);
  // An existing key would merely have been opened and would have kept its own kind, so the failure
  // this test relies on would not be certain.
  ASSERT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY)) << "Windows Photo Viewer's key was there before";
  EXPECT_EQ(ResultText(registered), ResultText(HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE)));
  int listed = 0;
  // The decoder's own entries were written before the failing value, so finding it unlisted shows
  // that they were taken back.
  ListedDecoder(&listed);
  EXPECT_EQ(listed, 0);
}

}  // namespace
}  // namespace zidiz::wic_tests
