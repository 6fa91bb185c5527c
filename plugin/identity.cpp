// The identity queries, recognition, and the entry points an import filter
// does not implement.
#include <cstdint>
#include <cstring>

#include "decoder/picture.h"
#include "plugin/zidiz_spi.h"

namespace {

constexpr const char* kIdentity[] = {
    "00IN",                                    // interface version: a 32-bit import filter
    "Tarnelia filter Ver0.00 (C) 2026 zidiz",  // name and version shown to the user
    "*.trn",                                   // file name pattern
    "Tarnelia",                                // file type name
};
constexpr unsigned kIdentityCount = sizeof kIdentity / sizeof kIdentity[0];

}  // namespace

extern "C" int WINAPI GetPluginInfo(int index, LPSTR buffer, int length) {
  // A negative index is taken as unsigned, so it is out of range too.
  if (static_cast<unsigned>(index) >= kIdentityCount) return 0;
  // No room at all (a negative length included), or nowhere to write.
  if (length <= 0 || buffer == nullptr) return 0;
  const char* text = kIdentity[index];
  const auto size = static_cast<int>(std::strlen(text)) + 1;
  if (size <= length) {
    std::memcpy(buffer, text, static_cast<size_t>(size));
    return size;
  }
  // Cut short but still terminated: a host reads the buffer as a C string.
  const auto kept = static_cast<size_t>(length - 1);
  std::memcpy(buffer, text, kept);
  buffer[kept] = '\0';
  return length;
}

extern "C" int WINAPI IsSupported(LPCSTR, ULONG_PTR source) {
  // Every bit above the low 16 counts: a 64-bit pointer may have all of bits
  // 16 to 31 clear.
  if ((source >> 16) == 0) {
    // A handle: one read of up to a header from wherever it stands; it is
    // neither moved before nor put back after.
    uint8_t head[zidiz::kPictureHeaderSize];
    DWORD got = 0;
    const HANDLE file = reinterpret_cast<HANDLE>(source);
    if (!ReadFile(file, head, sizeof head, &got, nullptr)) return 0;
    return zidiz::HasPictureMagic(zidiz::Bytes(head, got)) ? 1 : 0;
  }
  // The host's buffer holds the file's first bytes; only the magic decides.
  const auto* head = reinterpret_cast<const uint8_t*>(source);
  return zidiz::HasPictureMagic(zidiz::Bytes(head, sizeof zidiz::kPictureMagic)) ? 1 : 0;
}

extern "C" int WINAPI GetPreview(LPCSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, FARPROC, LONG_PTR) {
  return kPluginNotImplemented;
}

// No archives here. A host that took 0 for success would go on to use a
// handle or a record nothing wrote, so these say "not implemented" too.
extern "C" int WINAPI GetArchiveInfo(LPCSTR, LONG_PTR, UINT, HLOCAL* entries) {
  if (entries != nullptr) *entries = nullptr;
  return kPluginNotImplemented;
}

extern "C" int WINAPI GetFileInfo(LPCSTR, LONG_PTR, LPCSTR, UINT, void*) { return kPluginNotImplemented; }

extern "C" int WINAPI GetFile(LPCSTR, LONG_PTR, LPSTR, UINT, FARPROC, LONG_PTR) { return kPluginNotImplemented; }
