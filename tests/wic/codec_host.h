// The codec under test, loaded from its file as COM would load it, and WIC's
// own factory for what WIC adds on top (converters, scalers, registration).
#pragma once

#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/wic/memory_stream.h"

namespace zidiz::wic_tests {

using Microsoft::WRL::ComPtr;
using ByteVector = std::vector<uint8_t>;

void SetCodecPath(const std::string& path);
const std::string& CodecPath();

// The codec's exports, from the DLL loaded once for the whole run.
HRESULT CodecGetClassObject(REFCLSID clsid, REFIID iid, void** result);
HRESULT CodecCanUnloadNow();
HRESULT CodecRegisterServer();

// A decoder from the codec's class factory, not yet initialised.
ComPtr<IWICBitmapDecoder> NewDecoder();
ComPtr<IWICImagingFactory> ImagingFactory();

// A stream over `bytes` (which must outlive it).
ComPtr<IStream> StreamOver(const ByteVector& bytes, const StreamBehaviour& behaviour = {}, uint64_t position = 0);
// A stream over a file, as CreateDecoderFromFilename makes one.
ComPtr<IStream> FileStream(const std::wstring& path);

std::wstring Wide(const std::string& text);

// "0x88982F60 (WINCODEC_ERR_BADIMAGE)", for failure messages.
std::string ResultText(HRESULT result);

// A picture as a WIC source hands it over.
struct Pixels {
  UINT width = 0;
  UINT height = 0;
  std::vector<WICColor> colours;
  ByteVector indices;  // top row first, `width` a row
};

// The colours of `source` (through a fresh IWICPalette).
HRESULT ReadColours(IWICBitmapSource* source, std::vector<WICColor>* colours);
// `rect` of an 8-bit source with `stride`; bytes between rows must be left alone.
HRESULT ReadRect(IWICBitmapSource* source, const WICRect& rect, UINT stride, ByteVector* rows);

}  // namespace zidiz::wic_tests
