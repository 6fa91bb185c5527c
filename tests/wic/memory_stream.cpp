/*
 * Serves a caller's bytes through IStream while acting out the limits and failures of a
 * StreamBehaviour. Read and Seek share one position; Read first checks for a planned failure, then
 * cuts the request to the bytes left and to the current turn's limit. Stat may claim another size,
 * but Read goes by the real one. The object lives on the heap and deletes itself with its last
 * reference. Only that count is interlocked, so reads and seeks from several threads need ordering
 * by the caller.
 */
#include "tests/wic/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace zidiz::wic_tests {
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class MemoryStream final : public IStream {
 public:
  MemoryStream(const uint8_t* bytes, uint64_t size, const StreamBehaviour& behaviour, uint64_t position)
      : bytes_(bytes), size_(size), behaviour_(behaviour), position_(position) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override {
    if (iid == __uuidof(IUnknown) || iid == __uuidof(ISequentialStream) || iid == __uuidof(IStream)) {
      // The caller receives a reference of its own and must release it.
      AddRef();
      *result = static_cast<IStream*>(this);
      return S_OK;
    }
    *result = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the member is gone after the delete.
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE Read(void* into, ULONG asked, ULONG* got) override {
    // Only the starting position counts, so a read that begins below the limit may run past it. A
    // limit of 0 is still a set value and fails the very first read.
    if (behaviour_.failReadsFrom && position_ >= *behaviour_.failReadsFrom) return STG_E_READFAULT;
    // Seek may go past the end; taking the smaller value keeps the subtraction from wrapping and
    // leaves 0 bytes to read.
    uint64_t count = std::min<uint64_t>(asked, size_ - std::min(position_, size_));
    // With a limit of 3 the reads give at most 1, 2, 3, 1 and so on. The limit must not be 0, as
    // it is a divisor.
    if (behaviour_.mostPerRead != kWholeReads) count = std::min<uint64_t>(count, 1 + turn_++ % behaviour_.mostPerRead);
    if (count > 0) std::memcpy(into, bytes_ + static_cast<size_t>(position_), static_cast<size_t>(count));
    position_ += count;
    if (got != nullptr) *got = static_cast<ULONG>(count);
    return count < asked ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }

  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override {
    if (behaviour_.seekFails) return STG_E_INVALIDFUNCTION;
    const int64_t base = origin == STREAM_SEEK_SET   ? 0
                         : origin == STREAM_SEEK_CUR ? static_cast<int64_t>(position_)
                                                     : static_cast<int64_t>(size_);
    // A target before the start is refused and the position stays as it was.
    if (base + move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<uint64_t>(base + move.QuadPart);
    if (now != nullptr) now->QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (!behaviour_.tellsSize) return E_NOTIMPL;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = behaviour_.statedSize.value_or(size_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  // Private, so that only Release can destroy the object.
  ~MemoryStream() = default;

  LONG references_ = 1;
  const uint8_t* bytes_;
  uint64_t size_;
  StreamBehaviour behaviour_;
  uint64_t position_;
  uint32_t turn_ = 0;
};
#pragma GCC diagnostic pop

}  // namespace

IStream* NewMemoryStream(const uint8_t* bytes, uint64_t size, const StreamBehaviour& behaviour, uint64_t position) {
  return new MemoryStream(bytes, size, behaviour, position);
}

}  // namespace zidiz::wic_tests
