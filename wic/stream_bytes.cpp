#include "wic/stream_bytes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zidiz::wic {
namespace {

// Reads into `at` up to `capacity` bytes (at most a gigabyte a call, as a
// read counts in ULONG); `*got` is 0 at the end of the stream.
HRESULT ReadSome(IStream* stream, uint8_t* at, size_t capacity, size_t* got) {
  constexpr size_t kMostPerRead = size_t{1} << 30;
  ULONG read = 0;
  const HRESULT result = stream->Read(at, static_cast<ULONG>(std::min(capacity, kMostPerRead)), &read);
  *got = read;
  return FAILED(result) ? result : S_OK;
}

HRESULT ReadInto(IStream* stream, size_t statedSize, std::vector<uint8_t>* bytes) {
  bytes->resize(statedSize);
  size_t filled = 0;
  while (true) {
    size_t got = 0;
    if (filled < bytes->size()) {
      if (const HRESULT read = ReadSome(stream, bytes->data() + filled, bytes->size() - filled, &got); FAILED(read)) {
        return read;
      }
      if (got == 0) break;
      filled += got;
      continue;
    }
    // Full: a small read shows whether the stream goes on before more room is made.
    uint8_t probe[4096];
    if (const HRESULT read = ReadSome(stream, probe, sizeof probe, &got); FAILED(read)) return read;
    if (got == 0) break;
    bytes->resize(std::max(filled + got, filled + filled / 2));
    std::memcpy(bytes->data() + filled, probe, got);
    filled += got;
  }
  bytes->resize(filled);
  return S_OK;
}

}  // namespace

HRESULT ReadWholeStream(IStream* stream, std::vector<uint8_t>* bytes) {
  if (const HRESULT sought = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr); FAILED(sought)) return sought;
  STATSTG stat{};
  uint64_t statedSize = 0;
  if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME))) statedSize = stat.cbSize.QuadPart;
  if (statedSize > bytes->max_size()) return E_OUTOFMEMORY;
  try {
    return ReadInto(stream, static_cast<size_t>(statedSize), bytes);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::length_error&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace zidiz::wic
