/*
 * Loads the codec DLL from a path and calls its exports directly, so a decoder can be made without
 * the codec being registered. The DLL is loaded on the first call of an export and its entry
 * points are shared from then on, so SetCodecPath has to run before that call to have any effect.
 * WIC's own factory comes through COM instead, which the calling thread must have initialised. The
 * readers at the end copy colours and pixels out of a WIC source and check that nothing outside
 * the requested rows was written.
 */
#include "tests/wic/codec_host.h"

#include <cstdio>
#include <stdexcept>

#include "wic/codec_ids.h"

namespace zidiz::wic_tests {
namespace {

std::string codecPath = "zidiz-wic.dll";

using GetClassObjectEntry = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
using PlainEntry = HRESULT(WINAPI*)();

struct Codec {
  HMODULE module = nullptr;
  GetClassObjectEntry getClassObject = nullptr;
  PlainEntry canUnloadNow = nullptr;
  PlainEntry registerServer = nullptr;
};

// The step through void* avoids compiler warnings about casting between unlike function types. A
// missing export gives nullptr, which LoadedCodec checks for.
PlainEntry PlainExport(HMODULE module, const char* name) {
  return reinterpret_cast<PlainEntry>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const Codec& LoadedCodec() {
  // A local static is initialised once even when several threads arrive together. If the lambda
  // throws, it stays uninitialised and the next call tries again.
  static const Codec codec = [] {
    Codec loaded;
    loaded.module = LoadLibraryW(Wide(codecPath).c_str());
    if (loaded.module == nullptr) throw std::runtime_error("cannot load " + codecPath);
    loaded.getClassObject =
        reinterpret_cast<GetClassObjectEntry>(reinterpret_cast<void*>(GetProcAddress(loaded.module, "DllGetClassObject")));
    loaded.canUnloadNow = PlainExport(loaded.module, "DllCanUnloadNow");
    loaded.registerServer = PlainExport(loaded.module, "DllRegisterServer");
    if (loaded.getClassObject == nullptr || loaded.canUnloadNow == nullptr || loaded.registerServer == nullptr) {
      throw std::runtime_error(codecPath + " lacks DllGetClassObject, DllCanUnloadNow or DllRegisterServer");
    }
    return loaded;
  }();
  return codec;
}

}  // namespace

void SetCodecPath(const std::string& path) { codecPath = path; }
const std::string& CodecPath() { return codecPath; }

HRESULT CodecGetClassObject(REFCLSID clsid, REFIID iid, void** result) {
  return LoadedCodec().getClassObject(clsid, iid, result);
}

HRESULT CodecCanUnloadNow() { return LoadedCodec().canUnloadNow(); }

HRESULT CodecRegisterServer() { return LoadedCodec().registerServer(); }

ComPtr<IWICBitmapDecoder> NewDecoder() {
  ComPtr<IClassFactory> factory;
  if (FAILED(CodecGetClassObject(wic::kDecoderClsid, IID_PPV_ARGS(&factory)))) return nullptr;
  ComPtr<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateInstance(nullptr, IID_PPV_ARGS(&decoder)))) return nullptr;
  return decoder;
}

ComPtr<IWICImagingFactory> ImagingFactory() {
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory)))) {
    throw std::runtime_error("no WIC imaging factory");
  }
  return factory;
}

ComPtr<IStream> StreamOver(const ByteVector& bytes, const StreamBehaviour& behaviour, uint64_t position) {
  ComPtr<IStream> stream;
  // Attach takes over the new stream's reference without adding one; an assignment would add a
  // second that nobody releases.
  stream.Attach(NewMemoryStream(bytes.data(), bytes.size(), behaviour, position));
  return stream;
}

ComPtr<IStream> FileStream(const std::wstring& path) {
  ComPtr<IWICStream> stream;
  if (FAILED(ImagingFactory()->CreateStream(&stream)) ||
      FAILED(stream->InitializeFromFilename(path.c_str(), GENERIC_READ))) {
    return nullptr;
  }
  return stream;
}

std::wstring Wide(const std::string& text) {
  // With -1 as the input length the count includes the terminating null: "ab" gives 3, and the
  // resize below cuts the string back to 2. A failed conversion gives 0, for which one character
  // is reserved, so the result is an empty string.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), length);
  wide.resize(wide.size() - 1);
  return wide;
}

std::string ResultText(HRESULT result) {
  struct Named {
    HRESULT result;
    const char* name;
  };
  static constexpr Named kNames[] = {
      {S_OK, "S_OK"},
      {S_FALSE, "S_FALSE"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_NOINTERFACE, "E_NOINTERFACE"},
      {WINCODEC_ERR_BADIMAGE, "WINCODEC_ERR_BADIMAGE"},
      {WINCODEC_ERR_UNKNOWNIMAGEFORMAT, "WINCODEC_ERR_UNKNOWNIMAGEFORMAT"},
      {WINCODEC_ERR_COMPONENTNOTFOUND, "WINCODEC_ERR_COMPONENTNOTFOUND"},
      {WINCODEC_ERR_IMAGESIZEOUTOFRANGE, "WINCODEC_ERR_IMAGESIZEOUTOFRANGE"},
      {WINCODEC_ERR_INSUFFICIENTBUFFER, "WINCODEC_ERR_INSUFFICIENTBUFFER"},
  };
  char text[80];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  std::string named = text;
  for (const Named& entry : kNames) {
    if (entry.result == result) named += std::string(" (") + entry.name + ")";
  }
  return named;
}

HRESULT ReadColours(IWICBitmapSource* source, std::vector<WICColor>* colours) {
  ComPtr<IWICPalette> palette;
  HRESULT result = ImagingFactory()->CreatePalette(&palette);
  if (SUCCEEDED(result)) result = source->CopyPalette(palette.Get());
  UINT count = 0;
  if (SUCCEEDED(result)) result = palette->GetColorCount(&count);
  if (FAILED(result)) return result;
  colours->assign(count, 0);
  return palette->GetColors(count, colours->data(), &count);
}

HRESULT ReadRect(IWICBitmapSource* source, const WICRect& rect, UINT stride, ByteVector* rows) {
  // Filler between the rows and after the last one, which the copy must keep.
  constexpr uint8_t kFiller = 0xA5;
  // The smallest buffer that holds the rectangle, as the last row needs only its width: 13 x 7
  // with stride 16 takes 16 * 6 + 13 = 109 bytes.
  const size_t size = rect.Height == 0 ? 0 : size_t{stride} * static_cast<size_t>(rect.Height - 1) + static_cast<size_t>(rect.Width);
  ByteVector buffer(size + 7, kFiller);
  // The source is told of `size` bytes only, so the seven spare ones reveal a write past the end.
  const HRESULT result = source->CopyPixels(&rect, stride, static_cast<UINT>(size), buffer.data());
  if (FAILED(result)) return result;
  rows->clear();
  for (size_t row = 0; row < static_cast<size_t>(rect.Height); ++row) {
    const uint8_t* at = buffer.data() + row * stride;
    rows->insert(rows->end(), at, at + rect.Width);
    // Filler runs to the next row's start, or after the last row to the end of the buffer, spare
    // bytes included.
    const size_t fillerEnd = row + 1 < static_cast<size_t>(rect.Height) ? (row + 1) * stride : buffer.size();
    for (size_t k = row * stride + static_cast<size_t>(rect.Width); k < fillerEnd; ++k) {
      if (buffer[k] != kFiller) return E_UNEXPECTED;  // written outside the rectangle's rows
    }
  }
  return S_OK;
}

}  // namespace zidiz::wic_tests
