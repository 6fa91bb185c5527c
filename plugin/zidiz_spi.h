// zidiz.spi and zidiz.sph: the import plug-in's eight exported entry points
// and the record that GetPictureInfo fills.
//
// The same declarations make both modules. The 32-bit zidiz.spi takes and
// returns 32-bit values with the standard calling convention, so its argument
// counts (the @n of its decorated names) are part of the interface. The 64-bit
// zidiz.sph passes pointer-sized values wherever the 32-bit form passes a
// handle, a pointer, an offset or a length: those are LONG_PTR and ULONG_PTR
// below, which are exactly LONG and DWORD in a 32-bit build. The record's
// layout is the one other difference, and it is declared right here.
#pragma once

#include <windows.h>

#include <cstddef>

extern "C" {

// Hosts declare this record packed to 1-byte boundaries. 32-bit hosts put
// hInfo straight after colorDepth, at offset 22, and the record ends at 26;
// 64-bit hosts leave two bytes before it, so hInfo lies at 24 and the record
// ends at 32. Natural alignment would write past a 32-bit host's record.
#pragma pack(push, 1)
struct PictureInfo {
  LONG left;
  LONG top;
  ULONG width;
  ULONG height;
  WORD x_density;
  WORD y_density;
  SHORT colorDepth;
#ifdef _WIN64
  BYTE beforeHandle[2];  // the host's bytes; never written
#endif
  HLOCAL hInfo;
};
#pragma pack(pop)

#ifdef _WIN64
static_assert(sizeof(PictureInfo) == 32, "64-bit hosts read a 32-bit record");
static_assert(offsetof(PictureInfo, hInfo) == 24, "64-bit hosts read hInfo at offset 24");
#else
static_assert(sizeof(PictureInfo) == 26, "32-bit hosts read a 26-byte record");
static_assert(offsetof(PictureInfo, hInfo) == 22, "32-bit hosts read hInfo at offset 22");
#endif
static_assert(offsetof(PictureInfo, width) == 8);
static_assert(offsetof(PictureInfo, x_density) == 16);
static_assert(offsetof(PictureInfo, colorDepth) == 20);

// Result codes of the entry points.
enum PluginResult : int {
  kPluginNotImplemented = -1,
  kPluginSuccess = 0,
  kPluginFailedAfterMessage = 1,  // a file could not be read; the user saw a message box
  kPluginNotAPicture = 2,         // shorter than a picture header
  kPluginBrokenData = 3,
  kPluginOutOfMemory = 4,
};

// Identity strings 0 to 3: copies string `index` with its NUL and returns its
// length + 1; a buffer too small receives `length` - 1 characters and a NUL,
// and the result is `length`.
int WINAPI GetPluginInfo(int index, LPSTR buffer, int length);
// 1 when the data begins with the picture magic. `source` is an open file
// handle when all its bits above the low 16 are 0 (read from its current
// position), else a pointer to the file's first bytes.
int WINAPI IsSupported(LPCSTR fileName, ULONG_PTR source);
// flag & 7 == 0: `source` is a file name and `offsetOrLength` the picture's
// offset in it. Otherwise `source` points to the picture in memory and
// `offsetOrLength` is the size of that memory image, which bounds every read.
int WINAPI GetPictureInfo(LPCSTR source, LONG_PTR offsetOrLength, UINT flag, PictureInfo* info);
// Sources as for GetPictureInfo. On success *info and *pixels receive fixed
// local-memory blocks (a BITMAPINFO with 256 colours, then the bottom-up
// pixels) that the host releases with LocalFree. On failure neither is written.
int WINAPI GetPicture(LPCSTR source, LONG_PTR offsetOrLength, UINT flag, HLOCAL* info, HLOCAL* pixels,
                      FARPROC progress, LONG_PTR progressData);

// Not supported by an import filter of this kind: each returns
// kPluginNotImplemented. GetArchiveInfo sets *entries to null (when `entries`
// is not null); the others touch no argument.
int WINAPI GetPreview(LPCSTR source, LONG_PTR offsetOrLength, UINT flag, HLOCAL* info, HLOCAL* pixels,
                      FARPROC progress, LONG_PTR progressData);
int WINAPI GetArchiveInfo(LPCSTR source, LONG_PTR offsetOrLength, UINT flag, HLOCAL* entries);
int WINAPI GetFileInfo(LPCSTR source, LONG_PTR offsetOrLength, LPCSTR fileName, UINT flag, void* entry);
int WINAPI GetFile(LPCSTR source, LONG_PTR offsetOrLength, LPSTR destination, UINT flag, FARPROC progress,
                   LONG_PTR progressData);

}  // extern "C"
