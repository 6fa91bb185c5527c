#include "plugin/file_source.h"

#include <algorithm>
#include <utility>

namespace zidiz::plugin {
namespace {

using FileHandle = std::unique_ptr<void, HandleCloser>;

// Exclusive: nobody else may open the file while we hold it. Null on failure.
FileHandle OpenExclusive(LPCSTR name) {
  const HANDLE file = CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_ARCHIVE, nullptr);
  return FileHandle(file != INVALID_HANDLE_VALUE ? file : nullptr);
}

// Offsets are positions from the file's start; a negative one, taken as
// unsigned, lies beyond the end of any file.
uint64_t Position(LONG_PTR offset) { return static_cast<uint64_t>(static_cast<int64_t>(offset)); }

DWORD High(uint64_t value) { return static_cast<DWORD>(value >> 32); }
DWORD Low(uint64_t value) { return static_cast<DWORD>(value & 0xFFFFFFFFu); }

// Moves to a position from the file's start. The high part is 0 for every
// offset a 32-bit host can pass; a 64-bit host's may lie past 4 GB.
void MoveTo(HANDLE file, uint64_t position) {
  auto high = static_cast<LONG>(High(position));
  SetFilePointer(file, static_cast<LONG>(Low(position)), &high, FILE_BEGIN);
}

// One read takes a 32-bit count.
constexpr uint64_t kLargestRead = MAXDWORD;

// A failed read of a mapped file is an exception in whatever code touches the
// bytes, so only a local disk's files are mapped: over a network or from a
// removable medium, a copy turns such a failure into "ReadFile Error".
bool OnLocalDisk(LPCSTR name) {
  char volume[MAX_PATH];
  if (!GetVolumePathNameA(name, volume, MAX_PATH)) return false;
  const UINT type = GetDriveTypeA(volume);
  return type == DRIVE_FIXED || type == DRIVE_RAMDISK;
}

// Maps `length` bytes of the file from `start` on. A view starts on the
// allocation granularity, so it takes the few bytes before `start` too.
bool MapWholeFile(HANDLE file, uint64_t start, size_t length, FilePicture* picture) {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  const uint64_t viewStart = start - start % system.dwAllocationGranularity;
  const auto lead = static_cast<size_t>(start - viewStart);
  if (length > SIZE_MAX - lead) return false;
  // The view keeps the mapping object for as long as it needs it.
  const FileHandle mapping(CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping) return false;
  const void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, High(viewStart), Low(viewStart), lead + length);
  if (view == nullptr) return false;
  picture->view.reset(view);
  picture->data = Bytes(static_cast<const uint8_t*>(view) + lead, length);
  return true;
}

// Reads `length` bytes from the file's position into a heap block; a file
// that ends early ends the copy there.
FailureText CopyWholeFile(HANDLE file, size_t length, FilePicture* picture) {
  // An empty remainder still gets a block, so that only a real lack of memory
  // reads as one; it decodes as "not a picture".
  std::unique_ptr<uint8_t, FreeDeleter> bytes(static_cast<uint8_t*>(std::malloc(length != 0 ? length : 1)));
  if (!bytes) return "malloc Error";
  // A single read below 4 GB, and so always in a 32-bit process.
  size_t total = 0;
  while (total < length) {
    const auto count = static_cast<DWORD>(std::min<uint64_t>(length - total, kLargestRead));
    DWORD read = 0;
    if (!ReadFile(file, bytes.get() + total, count, &read, nullptr)) return "ReadFile Error";
    total += read;
    if (read < count) break;
  }
  picture->data = Bytes(bytes.get(), total);
  picture->copy = std::move(bytes);
  return nullptr;
}

}  // namespace

FailureText ReadFileHeader(LPCSTR name, LONG_PTR offset, uint8_t (&header)[kPictureHeaderSize], DWORD* got) {
  const FileHandle file = OpenExclusive(name);
  if (!file) return "CreateFile Error";
  if (offset < 0) {
    // No header can start before the file; moving there would fail and
    // leave us reading the file's first bytes instead.
    *got = 0;
    return nullptr;
  }
  if (offset != 0) MoveTo(file.get(), Position(offset));
  DWORD read = 0;
  if (!ReadFile(file.get(), header, kPictureHeaderSize, &read, nullptr)) return "ReadFile Error";
  *got = read;
  return nullptr;
}

FailureText TakeWholeFile(LPCSTR name, LONG_PTR offset, FilePicture* picture) {
  FileHandle file = OpenExclusive(name);
  if (!file) return "CreateFile Error";
  DWORD high = 0;
  SetLastError(NO_ERROR);  // a size whose low half is all ones is no failure
  const DWORD low = GetFileSize(file.get(), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return "GetFileSize Error";
  // With the high half: taking only the low one would decode a different
  // picture from a file of 4 GB or more.
  const uint64_t size = uint64_t{high} << 32 | low;
  // Nothing remains past the end to take.
  if (Position(offset) > size) return "malloc Error";
  const uint64_t remaining = size - Position(offset);
  // More than the address space holds (4 GB and up in a 32-bit process).
  if (remaining > SIZE_MAX) return "malloc Error";
  const auto length = static_cast<size_t>(remaining);
  // An empty file cannot be mapped; a copy of it is as cheap.
  if (length == 0 || !OnLocalDisk(name) || !MapWholeFile(file.get(), Position(offset), length, picture)) {
    if (offset != 0) MoveTo(file.get(), Position(offset));
    if (const FailureText failure = CopyWholeFile(file.get(), length, picture)) return failure;
  }
  picture->file = std::move(file);
  return nullptr;
}

void ShowFailure(FailureText text, LPCSTR caption) { MessageBoxA(nullptr, text, caption, MB_ICONERROR); }

}  // namespace zidiz::plugin
