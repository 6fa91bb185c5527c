// zidiz.spi: the import plug-in's eight exported entry points and the record
// that GetPictureInfo fills. 32-bit Windows; every entry point takes and
// returns 32-bit values with the standard calling convention, so its argument
// count (the @n of its decorated name) is part of the interface.
#pragma once

#include <windows.h>

#include <cstddef>

extern "C" {

// Hosts declare this record packed to 1-byte boundaries: hInfo lies at
// offset 22 and the record ends at 26. Natural alignment would put hInfo at
// 24 and write past the host's record.
#pragma pack(push, 1)
struct PictureInfo {
  LONG left;
  LONG top;
  ULONG width;
  ULONG height;
  WORD x_density;
  WORD y_density;
  SHORT colorDepth;
  HLOCAL hInfo;
};
#pragma pack(pop)

static_assert(sizeof(PictureInfo) == 26, "hosts read a 26-byte record");
static_assert(offsetof(PictureInfo, width) == 8);
static_assert(offsetof(PictureInfo, x_density) == 16);
static_assert(offsetof(PictureInfo, colorDepth) == 20);
static_assert(offsetof(PictureInfo, hInfo) == 22, "hosts read hInfo at offset 22");

// Result codes of the entry points.
enum PluginResult : int {
  kPluginNotImplemented = -1,
  kPluginSuccess = 0,
  kPluginFailedAfterMessage = 1,  // a file could not be read; the user saw a message box
  kPluginNotAPicture = 2,         // shorter than a picture header
  kPluginBrokenData = 3,
  kPluginOutOfMemory = 4,
};

// Identity strings 0 to 3: copies at most `length` bytes of string `index`
// (its NUL included when it fits) and returns how many it copied.
int WINAPI GetPluginInfo(int index, LPSTR buffer, int length);
// 1 when the data begins with the picture magic. `source` is an open file
// handle when its high 16 bits are 0 (read from its current position), else a
// pointer to the file's first bytes.
int WINAPI IsSupported(LPCSTR fileName, DWORD source);
// flag & 7 == 0: `source` is a file name and `offsetOrLength` the picture's
// offset in it. Otherwise `source` points to the picture in memory and
// `offsetOrLength` is the size of that memory image, which bounds every read.
int WINAPI GetPictureInfo(LPCSTR source, LONG offsetOrLength, UINT flag, PictureInfo* info);
// Sources as for GetPictureInfo. On success *info and *pixels receive fixed
// local-memory blocks (a BITMAPINFO with 256 colours, then the bottom-up
// pixels) that the host releases with LocalFree. On failure neither is written.
int WINAPI GetPicture(LPCSTR source, LONG offsetOrLength, UINT flag, HLOCAL* info, HLOCAL* pixels,
                      FARPROC progress, LONG progressData);

// Not supported by an import filter of this kind: they touch no argument.
int WINAPI GetPreview(LPCSTR source, LONG offsetOrLength, UINT flag, HLOCAL* info, HLOCAL* pixels,
                      FARPROC progress, LONG progressData);
int WINAPI GetArchiveInfo(LPCSTR source, LONG offsetOrLength, UINT flag, HLOCAL* entries);
int WINAPI GetFileInfo(LPCSTR source, LONG offsetOrLength, LPCSTR fileName, UINT flag, void* entry);
int WINAPI GetFile(LPCSTR source, LONG offsetOrLength, LPSTR destination, UINT flag, FARPROC progress,
                   LONG progressData);

}  // extern "C"
