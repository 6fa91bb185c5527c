// GetPictureInfo and GetPicture over a file or the host's memory.
#include "decoder/picture.h"
#include "plugin/file_source.h"
#include "plugin/zidiz_spi.h"

namespace {

using zidiz::Bytes;
using zidiz::DecodeStatus;
using zidiz::kPictureHeaderSize;

constexpr LPCSTR kPictureInfoCaption = "zidiz:GetPictureInfo";
constexpr LPCSTR kPictureCaption = "zidiz:GetPicture";

// Only the low three bits choose the source.
bool IsFileSource(UINT flag) { return (flag & 7u) == 0; }

// The host's memory image: argument 2 is its size. A negative size cannot
// describe any image, so nothing of it is read.
Bytes MemoryImage(LPCSTR source, LONG_PTR length) {
  if (length <= 0) return {};
  return Bytes(reinterpret_cast<const uint8_t*>(source), static_cast<size_t>(length));
}

void* AllocateBlock(uint32_t size, void*) { return LocalAlloc(LMEM_FIXED, size); }
void ReleaseBlock(void* block, void*) { LocalFree(block); }

int ResultOf(DecodeStatus status) {
  switch (status) {
    case DecodeStatus::ok: return kPluginSuccess;
    case DecodeStatus::notAPicture: return kPluginNotAPicture;
    case DecodeStatus::brokenData: return kPluginBrokenData;
    case DecodeStatus::outOfMemory: return kPluginOutOfMemory;
  }
  return kPluginBrokenData;
}

int Decode(Bytes picture, HLOCAL* info, HLOCAL* pixels) {
  const zidiz::BlockAllocator allocator{AllocateBlock, ReleaseBlock, nullptr};
  zidiz::DecodedPicture decoded{};
  const DecodeStatus status = zidiz::DecodePicture(picture, allocator, &decoded);
  if (status != DecodeStatus::ok) return ResultOf(status);
  // LMEM_FIXED blocks: the handle is the address.
  *info = decoded.info;
  *pixels = decoded.pixels;
  return kPluginSuccess;
}

}  // namespace

extern "C" int WINAPI GetPictureInfo(LPCSTR source, LONG_PTR offsetOrLength, UINT flag, PictureInfo* info) {
  uint8_t header[kPictureHeaderSize];
  Bytes picture;
  if (IsFileSource(flag)) {
    DWORD got = 0;
    if (const auto failure = zidiz::plugin::ReadFileHeader(source, offsetOrLength, header, &got)) {
      zidiz::plugin::ShowFailure(failure, kPictureInfoCaption);
      return kPluginFailedAfterMessage;
    }
    picture = Bytes(header, got);
  } else {
    picture = MemoryImage(source, offsetOrLength);
  }
  uint32_t width = 0;
  uint32_t height = 0;
  if (const DecodeStatus status = zidiz::QueryPictureSize(picture, &width, &height); status != DecodeStatus::ok) {
    return ResultOf(status);
  }
  // Field by field: the bytes between them (in 64-bit hosts) stay the host's.
  info->left = 0;
  info->top = 0;
  info->width = width;
  info->height = height;
  info->x_density = 1;
  info->y_density = 1;
  info->colorDepth = 8;
  info->hInfo = nullptr;
  return kPluginSuccess;
}

extern "C" int WINAPI GetPicture(LPCSTR source, LONG_PTR offsetOrLength, UINT flag, HLOCAL* info,
                                 HLOCAL* pixels, FARPROC, LONG_PTR) {
  if (!IsFileSource(flag)) return Decode(MemoryImage(source, offsetOrLength), info, pixels);
  zidiz::plugin::FilePicture file;
  if (const auto failure = zidiz::plugin::TakeWholeFile(source, offsetOrLength, &file)) {
    zidiz::plugin::ShowFailure(failure, kPictureCaption);
    return kPluginFailedAfterMessage;
  }
  // The view or the copy, and the file, are let go on return.
  return Decode(file.data, info, pixels);
}
