// The viewer's side of the plug-in interface: the module loaded by
// LoadLibraryA and its entry points found by GetProcAddress, each called with
// the standard calling convention and the argument count the interface fixes.
// Values that carry handles, pointers, offsets and lengths are pointer-sized
// (LONG_PTR, ULONG_PTR): 32 bits for zidiz.spi, 64 for zidiz.sph.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace zidiz::plugin_tests {

using ProgressCallback = int(WINAPI*)(int done, int total, LONG_PTR data);
using GetPluginInfoFn = int(WINAPI*)(int index, LPSTR buffer, int length);
using IsSupportedFn = int(WINAPI*)(LPCSTR name, ULONG_PTR source);
// The record is passed as raw bytes, so tests see exactly where each field lands.
using GetPictureInfoFn = int(WINAPI*)(LPCSTR source, LONG_PTR offsetOrLength, UINT flag, void* info);
using GetPictureFn = int(WINAPI*)(LPCSTR source, LONG_PTR offsetOrLength, UINT flag, HLOCAL* info, HLOCAL* pixels,
                                  ProgressCallback progress, LONG_PTR data);
using GetArchiveInfoFn = int(WINAPI*)(LPCSTR source, LONG_PTR offsetOrLength, UINT flag, HLOCAL* entries);
using GetFileInfoFn = int(WINAPI*)(LPCSTR source, LONG_PTR offsetOrLength, LPCSTR name, UINT flag, void* entry);
using GetFileFn = int(WINAPI*)(LPCSTR source, LONG_PTR offsetOrLength, LPSTR destination, UINT flag,
                               ProgressCallback progress, LONG_PTR data);

struct PluginApi {
  HMODULE module;
  GetPluginInfoFn getPluginInfo;
  IsSupportedFn isSupported;
  GetPictureInfoFn getPictureInfo;
  GetPictureFn getPicture;
  GetPictureFn getPreview;
  GetArchiveInfoFn getArchiveInfo;
  GetFileInfoFn getFileInfo;
  GetFileFn getFile;
};

// The module's file name and the layout of the record GetPictureInfo fills,
// which are the two forms' differences besides the width of their values.
#ifdef _WIN64
inline constexpr const char* kModuleFile = "zidiz.sph";
constexpr size_t kRecordSize = 32;
constexpr size_t kRecordHandleOffset = 24;  // hInfo, after two bytes the host keeps
#else
inline constexpr const char* kModuleFile = "zidiz.spi";
constexpr size_t kRecordSize = 26;
constexpr size_t kRecordHandleOffset = 22;  // hInfo, straight after colorDepth
#endif

constexpr UINT kFileSource = 0;
constexpr UINT kMemorySource = 1;

// Where the module under test is: --plugin=PATH, else the module beside this program.
void SetPluginPath(const std::string& path);
const std::string& PluginPath();

// Loaded on first use and kept for the rest of the process; the program stops
// when the module or one of its entry points is missing.
const PluginApi& Plugin();

// A memory source as the interface passes it: the pointer as the source
// argument, or (IsSupported) as a pointer-sized value.
inline LPCSTR MemoryArgument(const void* bytes) { return static_cast<LPCSTR>(bytes); }
inline ULONG_PTR SourceValue(const void* bytes) { return reinterpret_cast<ULONG_PTR>(bytes); }
inline ULONG_PTR SourceValue(HANDLE handle) { return reinterpret_cast<ULONG_PTR>(handle); }

}  // namespace zidiz::plugin_tests
