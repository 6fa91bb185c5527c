#include "plugin/file_source.h"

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
// unsigned, lies beyond the end of any file this process could read.
DWORD Position(LONG offset) { return static_cast<DWORD>(offset); }

}  // namespace

FailureText ReadFileHeader(LPCSTR name, LONG offset, uint8_t (&header)[kPictureHeaderSize], DWORD* got) {
  OpenFile file(name);
  if (!file.IsOpen()) return "CreateFile Error";
  if (offset < 0) {
    // No header can start before the file; moving there would fail and
    // leave us reading the file's first bytes instead.
    *got = 0;
    return nullptr;
  }
  if (offset != 0) SetFilePointer(file.Handle(), offset, nullptr, FILE_BEGIN);
  DWORD read = 0;
  if (!ReadFile(file.Handle(), header, kPictureHeaderSize, &read, nullptr)) return "ReadFile Error";
  *got = read;
  return nullptr;
}

FailureText ReadWholeFile(LPCSTR name, LONG offset, FileCopy* copy) {
  OpenFile file(name);
  if (!file.IsOpen()) return "CreateFile Error";
  DWORD high = 0;
  SetLastError(NO_ERROR);  // a size whose low half is all ones is no failure
  DWORD size = GetFileSize(file.Handle(), &high);
  if (size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return "GetFileSize Error";
  // 4 GB or more can never be copied into a 32-bit process; reading only the
  // size's low half would decode a different picture.
  if (high != 0) return "malloc Error";
  if (offset != 0) {
    // Nothing remains past the end to make a copy of.
    if (Position(offset) > size) return "malloc Error";
    SetFilePointer(file.Handle(), offset, nullptr, FILE_BEGIN);
    size -= Position(offset);
  }
  // An empty remainder still gets a block, so that only a real lack of memory
  // reads as one; it decodes as "not a picture".
  std::unique_ptr<uint8_t, FreeDeleter> bytes(static_cast<uint8_t*>(std::malloc(size != 0 ? size : 1)));
  if (!bytes) return "malloc Error";
  DWORD read = 0;
  if (!ReadFile(file.Handle(), bytes.get(), size, &read, nullptr)) return "ReadFile Error";
  copy->bytes = std::move(bytes);
  copy->length = read;
  return nullptr;
}

void ShowFailure(FailureText text, LPCSTR caption) { MessageBoxA(nullptr, text, caption, MB_ICONERROR); }

}  // namespace zidiz::plugin
