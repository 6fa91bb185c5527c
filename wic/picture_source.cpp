#include "wic/picture_source.h"

#include "wic/com_object.h"

#include <climits>
#include <cstring>
#include <new>
#include <utility>

namespace zidiz::wic {
namespace {

HRESULT ResultOf(DecodeStatus status) {
  switch (status) {
    case DecodeStatus::ok: return S_OK;
    case DecodeStatus::notAPicture: return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
    case DecodeStatus::brokenData: return WINCODEC_ERR_BADIMAGE;
    case DecodeStatus::outOfMemory: return E_OUTOFMEMORY;
  }
  return WINCODEC_ERR_BADIMAGE;
}

// What the header alone shows: the signature, the header and the colour table
// inside the data, a plane size that fits 32 bits.
HRESULT CheckHeader(Bytes data, PlaneGeometry* geometry, bool* hasColourTable) {
  if (!HasPictureMagic(data)) return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
  if (data.size() < kPictureHeaderSize) return WINCODEC_ERR_BADIMAGE;
  const PictureHeader header = ReadPictureHeader(data);
  if (!ComputePlaneGeometry(header.width, header.height, geometry)) return WINCODEC_ERR_BADIMAGE;
  // A picture of no pixels has nothing to show, and WIC has no empty bitmaps.
  if (header.width == 0 || header.height == 0) return WINCODEC_ERR_BADIMAGE;
  // WIC's rectangles count in INT.
  if (header.width > INT_MAX || header.height > INT_MAX) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
  *hasColourTable = (header.pictureFlags & PICTURE_HAS_PALETTE) != 0;
  if (*hasColourTable && data.size() - kPictureHeaderSize < kPaletteSize) return WINCODEC_ERR_BADIMAGE;
  return S_OK;
}

// 0xAARRGGBB from the colour table's blue, green, red, spare; the grey ramp without one.
void FillColours(Bytes data, bool hasColourTable, std::array<WICColor, 256>* colours) {
  for (uint32_t k = 0; k < 256; ++k) {
    WICColor colour = 0xFF000000u | k << 16 | k << 8 | k;
    if (hasColourTable) {
      const uint8_t* quad = data.data() + kPictureHeaderSize + 4 * k;
      colour = 0xFF000000u | WICColor{quad[2]} << 16 | WICColor{quad[1]} << 8 | quad[0];
    }
    (*colours)[k] = colour;
  }
}

}  // namespace

HRESULT PictureSource::FromBytes(StreamBytes bytes, std::shared_ptr<PictureSource>* source) {
  PlaneGeometry geometry{};
  bool hasColourTable = false;
  if (const HRESULT checked = CheckHeader(bytes.data(), &geometry, &hasColourTable); FAILED(checked)) return checked;
  try {
    *source = std::make_shared<PictureSource>(std::move(bytes), geometry, hasColourTable);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

PictureSource::PictureSource(StreamBytes bytes, const PlaneGeometry& geometry, bool hasColourTable)
    : geometry_(geometry), hasColourTable_(hasColourTable), bytes_(std::move(bytes)) {
  FillColours(bytes_.data(), hasColourTable_, &colours_);
}

HRESULT PictureSource::Decoded() {
  ExclusiveLock hold(&lock_);
  if (decodeResult_ == S_FALSE) {
    decodeResult_ = ResultOf(picture_.Decode(bytes_.data()));
    // The decoded blocks are all that is read from now on.
    bytes_.Release();
  }
  return decodeResult_;
}

HRESULT PictureSource::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
  const WICRect whole{0, 0, static_cast<INT>(width()), static_cast<INT>(height())};
  const WICRect area = rect != nullptr ? *rect : whole;
  if (area.X < 0 || area.Y < 0 || area.Width < 0 || area.Height < 0) return E_INVALIDARG;
  if (int64_t{area.X} + area.Width > int64_t{width()} || int64_t{area.Y} + area.Height > int64_t{height()}) {
    return E_INVALIDARG;
  }
  if (area.Width == 0 || area.Height == 0) return S_OK;
  const auto rowBytes = static_cast<UINT>(area.Width);
  if (buffer == nullptr || stride < rowBytes) return E_INVALIDARG;
  if (uint64_t{stride} * static_cast<UINT>(area.Height - 1) + rowBytes > bufferSize) {
    return WINCODEC_ERR_INSUFFICIENTBUFFER;
  }
  if (const HRESULT decoded = Decoded(); FAILED(decoded)) return decoded;
  // The decoded picture no longer changes: rows are read without the lock.
  for (UINT row = 0; row < static_cast<UINT>(area.Height); ++row) {
    const uint8_t* from = picture_.Row(static_cast<uint32_t>(area.Y) + row) + area.X;
    std::memcpy(buffer + size_t{row} * stride, from, rowBytes);
  }
  return S_OK;
}

}  // namespace zidiz::wic
