/*
 * Presents a Tarnelia picture to WIC as a decoder with a single 8-bit indexed frame.
 * CreateBitmapDecoder makes the Decoder, Initialize reads the whole stream and turns it into a
 * PictureSource, and GetFrame wraps that source in a Frame. Decoder and frames share the source,
 * so a frame stays usable after its decoder is released. Calls that need the picture fail with
 * WINCODEC_ERR_NOTINITIALIZED until Initialize has succeeded, while QueryCapability and the format
 * queries work before it.
 */
#include "wic/bitmap_decoder.h"

#include <wincodec.h>

#include <array>
#include <memory>
#include <new>
#include <utility>

#include "decoder/picture.h"
#include "wic/codec_ids.h"
#include "wic/com_object.h"
#include "wic/picture_source.h"
#include "wic/stream_bytes.h"

namespace zidiz::wic {
namespace {

constexpr double kResolution = 96.0;  // the picture states none

// A part the picture has none of: `*result` null, and WIC's code for it.
template <class Part>
HRESULT NoPart(Part** result, HRESULT code) {
  if (result == nullptr) return E_INVALIDARG;
  *result = nullptr;
  return code;
}

// No colour profiles: the pictures carry none.
HRESULT NoColourContexts(UINT* count) {
  if (count == nullptr) return E_INVALIDARG;
  *count = 0;
  // Success with a count of 0, so a caller sees an empty list and not an error.
  return S_OK;
}

// Hands over all 256 entries, so every possible 8-bit index has a colour. InitializeCustom takes a
// non-const pointer, hence the local array.
HRESULT CopyColours(const PictureSource& source, IWICPalette* palette) {
  if (palette == nullptr) return E_INVALIDARG;
  std::array<WICColor, 256> colours = source.Colours();
  return palette->InitializeCustom(colours.data(), static_cast<UINT>(colours.size()));
}

// Up to `size` bytes, over as many reads as the stream needs; fewer only at its end.
HRESULT ReadUpTo(IStream* stream, uint8_t* into, ULONG size, ULONG* got) {
  *got = 0;
  // A stream may succeed with fewer bytes than asked for, so one Read is not enough. On failure
  // `*got` still counts the bytes that arrived before it.
  while (*got < size) {
    ULONG read = 0;
    if (const HRESULT result = stream->Read(into + *got, size - *got, &read); FAILED(result)) return result;
    // Without this stop, a stream at its end would keep the loop going forever.
    if (read == 0) break;
    *got += read;
  }
  return S_OK;
}

// Its pointer to the source never changes after construction, so the methods read it without a
// lock.
class Frame final : public ComObject<IWICBitmapFrameDecode> {
 public:
  explicit Frame(std::shared_ptr<PictureSource> source) : source_(std::move(source)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override {
    // IWICBitmapSource is the base interface through which WIC's scalers and converters take a
    // frame.
    return AnswerInterface(this, iid, {__uuidof(IWICBitmapSource), __uuidof(IWICBitmapFrameDecode)}, result);
  }

  HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override {
    if (width == nullptr || height == nullptr) return E_INVALIDARG;
    *width = source_->width();
    *height = source_->height();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override {
    if (format == nullptr) return E_INVALIDARG;
    *format = GUID_WICPixelFormat8bppIndexed;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetResolution(double* dpiX, double* dpiY) override {
    if (dpiX == nullptr || dpiY == nullptr) return E_INVALIDARG;
    *dpiX = kResolution;
    *dpiY = kResolution;
    return S_OK;
  }

  // Unlike the decoder's CopyPalette, this does not depend on a global colour table: an indexed
  // frame is of no use without its colours.
  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* palette) override { return CopyColours(*source_, palette); }

  HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override {
    return source_->CopyPixels(rect, stride, bufferSize, buffer);
  }

  HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
    return NoPart(reader, WINCODEC_ERR_UNSUPPORTEDOPERATION);
  }

  HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* count) override {
    return NoColourContexts(count);
  }

  // No thumbnail is stored: WIC scales the frame instead.
  HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
    return NoPart(thumbnail, WINCODEC_ERR_CODECNOTHUMBNAIL);
  }

 private:
  const std::shared_ptr<PictureSource> source_;
};

class Decoder final : public ComObject<IWICBitmapDecoder> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override {
    return AnswerInterface(this, iid, {__uuidof(IWICBitmapDecoder)}, result);
  }

  // The signature, from wherever the stream stands; the stream is left there.
  HRESULT STDMETHODCALLTYPE QueryCapability(IStream* stream, DWORD* capability) override {
    if (stream == nullptr || capability == nullptr) return E_INVALIDARG;
    *capability = 0;
    ULARGE_INTEGER position{};
    // Moving by zero from the current position only reports where the stream stands.
    if (const HRESULT told = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &position); FAILED(told)) return told;
    uint8_t head[sizeof kPictureMagic];
    ULONG got = 0;
    // The result is kept and not returned at once, so that the stream is put back even after a
    // failed read.
    const HRESULT read = ReadUpTo(stream, head, sizeof head, &got);
    LARGE_INTEGER back{};
    back.QuadPart = static_cast<LONGLONG>(position.QuadPart);
    if (const HRESULT restored = stream->Seek(back, STREAM_SEEK_SET, nullptr); FAILED(restored)) return restored;
    if (FAILED(read)) return read;
    // Only the bytes that arrived are tested, so a short stream never exposes the unfilled part of
    // `head`. Without the signature the call still succeeds, with capability 0.
    if (HasPictureMagic(Bytes(head, got))) *capability = WICBitmapDecoderCapabilityCanDecodeAllImages;
    return S_OK;
  }

  // The options are ignored: the stream is read whole here whatever caching the caller asks for.
  HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICDecodeOptions) override {
    if (stream == nullptr) return E_INVALIDARG;
    // Held through reading and decoding, so a second Initialize on another thread waits and then
    // finds the state already set. Source() must not be called from here, because an SRW lock
    // cannot be taken twice by the same thread.
    ExclusiveLock hold(&lock_);
    if (source_ != nullptr) return WINCODEC_ERR_WRONGSTATE;
    StreamBytes bytes;
    // A failed read leaves `source_` null, so Initialize may be called again.
    if (const HRESULT read = bytes.ReadWhole(stream); FAILED(read)) return read;
    return PictureSource::FromBytes(std::move(bytes), &source_);
  }

  HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override {
    if (format == nullptr) return E_INVALIDARG;
    *format = kContainerFormat;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** info) override {
    if (info == nullptr) return E_INVALIDARG;
    *info = nullptr;
    // Needs COM initialised on the calling thread, but no picture. WIC looks the codec up by its
    // class id, so this fails where the decoder is not registered.
    IWICImagingFactory* factory = nullptr;
    HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      __uuidof(IWICImagingFactory), reinterpret_cast<void**>(&factory));
    if (FAILED(result)) return result;
    IWICComponentInfo* component = nullptr;
    result = factory->CreateComponentInfo(kDecoderClsid, &component);
    // Released before the result is tested, so neither outcome leaks the factory; `component` is
    // handled the same way below.
    factory->Release();
    if (FAILED(result)) return result;
    // The caller's pointer gets its own reference here, which is why `component` can be released
    // next.
    result = component->QueryInterface(__uuidof(IWICBitmapDecoderInfo), reinterpret_cast<void**>(info));
    component->Release();
    return result;
  }

  // The container's palette is the picture's global colour table, where it has one.
  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* palette) override {
    if (palette == nullptr) return E_INVALIDARG;
    const std::shared_ptr<PictureSource> source = Source();
    if (source == nullptr) return WINCODEC_ERR_NOTINITIALIZED;
    // Tested after the null source, so a caller can tell a picture without a table from a decoder
    // not yet initialised.
    if (!source->hasColourTable()) return WINCODEC_ERR_PALETTEUNAVAILABLE;
    return CopyColours(*source, palette);
  }

  HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
    return NoPart(reader, WINCODEC_ERR_UNSUPPORTEDOPERATION);
  }

  HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource** preview) override {
    return NoPart(preview, WINCODEC_ERR_UNSUPPORTEDOPERATION);
  }

  HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* count) override {
    return NoColourContexts(count);
  }

  // No thumbnail is stored: WIC scales the frame instead.
  HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
    return NoPart(thumbnail, WINCODEC_ERR_CODECNOTHUMBNAIL);
  }

  HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override {
    if (count == nullptr) return E_INVALIDARG;
    if (Source() == nullptr) return WINCODEC_ERR_NOTINITIALIZED;
    *count = 1;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override {
    if (frame == nullptr) return E_INVALIDARG;
    *frame = nullptr;
    // Each call makes a new Frame on the same source, so the picture is not decoded again.
    // `*frame` is already null, and stays so on every failure below.
    std::shared_ptr<PictureSource> source = Source();
    if (source == nullptr) return WINCODEC_ERR_NOTINITIALIZED;
    if (index != 0) return WINCODEC_ERR_FRAMEMISSING;
    *frame = new (std::nothrow) Frame(std::move(source));
    return *frame != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Returns a copy made under the lock, since reading the shared_ptr while Initialize assigns it
  // would be a data race. The caller then uses the picture with the lock free.
  std::shared_ptr<PictureSource> Source() {
    ExclusiveLock hold(&lock_);
    return source_;
  }

  SRWLOCK lock_ = SRWLOCK_INIT;
  std::shared_ptr<PictureSource> source_;  // set once by Initialize
};

}  // namespace

HRESULT CreateBitmapDecoder(REFIID iid, void** result) {
  Decoder* decoder = new (std::nothrow) Decoder;
  if (decoder == nullptr) return E_OUTOFMEMORY;
  // On success the caller holds a reference of its own, and the Release below drops the one from
  // creation. If the interface is refused, that Release destroys the decoder.
  const HRESULT answered = decoder->QueryInterface(iid, result);
  decoder->Release();
  return answered;
}

}  // namespace zidiz::wic
