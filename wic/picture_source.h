// A picture read whole from a stream and shared by a decoder and its frames:
// its header checked when it is read, its pixels decoded on first use, once,
// from whichever thread asks first.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include <array>
#include <cstdint>
#include <memory>

#include "decoder/host_view.h"
#include "wic/stream_bytes.h"

namespace zidiz::wic {

class PictureSource {
 public:
  // Takes the bytes of a whole stream. S_OK with `*source` set, or
  // WINCODEC_ERR_UNKNOWNIMAGEFORMAT for other data, WINCODEC_ERR_BADIMAGE for
  // a broken header, WINCODEC_ERR_IMAGESIZEOUTOFRANGE for a size WIC cannot
  // describe, E_OUTOFMEMORY.
  static HRESULT FromBytes(StreamBytes bytes, std::shared_ptr<PictureSource>* source);

  PictureSource(StreamBytes bytes, const PlaneGeometry& geometry, bool hasColourTable);
  PictureSource(const PictureSource&) = delete;
  PictureSource& operator=(const PictureSource&) = delete;

  uint32_t width() const { return geometry_.width; }
  uint32_t height() const { return geometry_.height; }
  bool hasColourTable() const { return hasColourTable_; }
  // The picture's colour table, or the grey ramp without one; opaque.
  const std::array<WICColor, 256>& Colours() const { return colours_; }

  // IWICBitmapSource::CopyPixels: `rect` (the whole picture when null) top row
  // first, each row `stride` bytes after the one before.
  HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer);

 private:
  // Decodes the picture on the first call and answers its result ever after.
  HRESULT Decoded();

  const PlaneGeometry geometry_;
  const bool hasColourTable_;
  std::array<WICColor, 256> colours_{};
  SRWLOCK lock_ = SRWLOCK_INIT;  // over the three members below
  StreamBytes bytes_;            // let go once decoded
  HostPicture picture_;
  HRESULT decodeResult_ = S_FALSE;  // S_FALSE: not decoded yet
};

}  // namespace zidiz::wic
