#include "wic/stream_bytes.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace zidiz::wic {
namespace {

size_t PageSize() {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  return system.dwPageSize;
}

// Reads into `at` up to `capacity` bytes (at most a gigabyte a call, as a
// read counts in ULONG); `*got` is 0 at the end of the stream.
HRESULT ReadSome(IStream* stream, uint8_t* at, size_t capacity, size_t* got) {
  constexpr size_t kMostPerRead = size_t{1} << 30;
  ULONG read = 0;
  const HRESULT result = stream->Read(at, static_cast<ULONG>(std::min(capacity, kMostPerRead)), &read);
  *got = read;
  return FAILED(result) ? result : S_OK;
}

}  // namespace

StreamBytes::StreamBytes(StreamBytes&& other) noexcept
    : region_(std::exchange(other.region_, nullptr)),
      readable_(std::exchange(other.readable_, 0)),
      start_(std::exchange(other.start_, 0)),
      size_(std::exchange(other.size_, 0)) {}

StreamBytes& StreamBytes::operator=(StreamBytes&& other) noexcept {
  if (this != &other) {
    Release();
    region_ = std::exchange(other.region_, nullptr);
    readable_ = std::exchange(other.readable_, 0);
    start_ = std::exchange(other.start_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

StreamBytes::~StreamBytes() { Release(); }

void StreamBytes::Release() {
  if (region_ != nullptr) VirtualFree(region_, 0, MEM_RELEASE);
  region_ = nullptr;
  readable_ = 0;
  start_ = 0;
  size_ = 0;
}

bool StreamBytes::Reserve(size_t capacity) {
  const size_t page = PageSize();
  if (capacity > SIZE_MAX - 2 * page) return false;
  const size_t readable = (capacity + page - 1) / page * page;
  // The page after the readable ones is reserved, never committed.
  auto* region = static_cast<uint8_t*>(VirtualAlloc(nullptr, readable + page, MEM_RESERVE, PAGE_NOACCESS));
  if (region == nullptr) return false;
  if (readable > 0 && VirtualAlloc(region, readable, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
    VirtualFree(region, 0, MEM_RELEASE);
    return false;
  }
  const Bytes kept = data();
  std::memcpy(region + readable - capacity, kept.data(), kept.size());
  const size_t keptSize = kept.size();
  Release();
  region_ = region;
  readable_ = readable;
  start_ = readable - capacity;
  size_ = keptSize;
  return true;
}

HRESULT StreamBytes::ReadWhole(IStream* stream) {
  Release();
  if (const HRESULT sought = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr); FAILED(sought)) return sought;
  STATSTG stat{};
  uint64_t statedSize = 0;
  if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME))) statedSize = stat.cbSize.QuadPart;
  if (statedSize > SIZE_MAX || !Reserve(static_cast<size_t>(statedSize))) return E_OUTOFMEMORY;
  const HRESULT read = ReadInto(stream);
  if (FAILED(read)) Release();
  return read;
}

HRESULT StreamBytes::ReadInto(IStream* stream) {
  while (true) {
    size_t got = 0;
    const size_t room = readable_ - start_ - size_;
    if (room > 0) {
      if (const HRESULT read = ReadSome(stream, region_ + start_ + size_, room, &got); FAILED(read)) return read;
      if (got == 0) break;
      size_ += got;
      continue;
    }
    // Full: a small read shows whether the stream goes on before more room is made.
    uint8_t probe[4096];
    if (const HRESULT read = ReadSome(stream, probe, sizeof probe, &got); FAILED(read)) return read;
    if (got == 0) break;
    if (size_ > SIZE_MAX / 2 || !Reserve(std::max(size_ + got, size_ + size_ / 2))) return E_OUTOFMEMORY;
    std::memcpy(region_ + start_ + size_, probe, got);
    size_ += got;
  }
  // A stream shorter than it stated: its bytes move up to end at the last readable byte.
  const size_t end = start_ + size_;
  if (end < readable_) {
    std::memmove(region_ + readable_ - size_, region_ + start_, size_);
    start_ = readable_ - size_;
  }
  return S_OK;
}

}  // namespace zidiz::wic
