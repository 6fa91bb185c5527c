#include "plugin/file_source.h"

#include <algorithm>

namespace zidiz::plugin {
namespace {

class OpenFile {
 public:
  // Exclusive: nobody else may open the file while we hold it.
  explicit OpenFile(LPCSTR name)
      : handle_(CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_ARCHIVE, nullptr)) {}
  ~OpenFile() {
    if (IsOpen()) CloseHandle(handle_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Handle() const { return handle_; }

 private:
  HANDLE handle_;
};

// Offsets are positions from the file's start; a negative one, taken as
// unsigned, lies beyond the end of any file.
uint64_t Position(LONG_PTR offset) { return static_cast<uint64_t>(static_cast<int64_t>(offset)); }

// Moves to a position from the file's start. The high part is 0 for every
// offset a 32-bit host can pass; a 64-bit host's may lie past 4 GB.
void MoveTo(HANDLE file, uint64_t position) {
  LONG high = static_cast<LONG>(position >> 32);
  SetFilePointer(file, static_cast<LONG>(position & 0xFFFFFFFFu), &high, FILE_BEGIN);
}

// One read takes a 32-bit count.
constexpr uint64_t kLargestRead = MAXDWORD;

}  // namespace

FailureText ReadFileHeader(LPCSTR name, LONG_PTR offset, uint8_t (&header)[kPictureHeaderSize], DWORD* got) {
  OpenFile file(name);
  if (!file.IsOpen()) return "CreateFile Error";
  if (offset < 0) {
    // No header can start before the file; moving there would fail and
    // leave us reading the file's first bytes instead.
    *got = 0;
    return nullptr;
  }
  if (offset != 0) MoveTo(file.Handle(), Position(offset));
  DWORD read = 0;
  if (!ReadFile(file.Handle(), header, kPictureHeaderSize, &read, nullptr)) return "ReadFile Error";
  *got = read;
  return nullptr;
}

FailureText ReadWholeFile(LPCSTR name, LONG_PTR offset, FileCopy* copy) {
  OpenFile file(name);
  if (!file.IsOpen()) return "CreateFile Error";
  DWORD high = 0;
  SetLastError(NO_ERROR);  // a size whose low half is all ones is no failure
  const DWORD low = GetFileSize(file.Handle(), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return "GetFileSize Error";
  // With the high half: taking only the low one would decode a different
  // picture from a file of 4 GB or more.
  uint64_t size = uint64_t{high} << 32 | low;
  if (offset != 0) {
    // Nothing remains past the end to make a copy of.
    if (Position(offset) > size) return "malloc Error";
    MoveTo(file.Handle(), Position(offset));
    size -= Position(offset);
  }
  // More than the address space holds (4 GB and up in a 32-bit process).
  if (size > SIZE_MAX) return "malloc Error";
  // An empty remainder still gets a block, so that only a real lack of memory
  // reads as one; it decodes as "not a picture".
  const auto wanted = static_cast<size_t>(size);
  std::unique_ptr<uint8_t, FreeDeleter> bytes(static_cast<uint8_t*>(std::malloc(wanted != 0 ? wanted : 1)));
  if (!bytes) return "malloc Error";
  // A single read below 4 GB, and so always in a 32-bit process; a file that
  // ends early ends the copy there.
  size_t total = 0;
  while (total < wanted) {
    const auto count = static_cast<DWORD>(std::min<uint64_t>(wanted - total, kLargestRead));
    DWORD read = 0;
    if (!ReadFile(file.Handle(), bytes.get() + total, count, &read, nullptr)) return "ReadFile Error";
    total += read;
    if (read < count) break;
  }
  copy->bytes = std::move(bytes);
  copy->length = total;
  return nullptr;
}

void ShowFailure(FailureText text, LPCSTR caption) { MessageBoxA(nullptr, text, caption, MB_ICONERROR); }

}  // namespace zidiz::plugin
