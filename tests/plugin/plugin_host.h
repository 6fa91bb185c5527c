// The viewer's side of the plug-in interface: the module loaded by
// LoadLibraryA and its entry points found by GetProcAddress, each called with
// the standard calling convention and the argument count the interface fixes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace zidiz::plugin_tests {

using ProgressCallback = int(WINAPI*)(int done, int total, LONG data);
using GetPluginInfoFn = int(WINAPI*)(int index, LPSTR buffer, int length);
using IsSupportedFn = int(WINAPI*)(LPCSTR name, DWORD source);
// The record is passed as raw bytes, so tests see exactly where each field lands.
using GetPictureInfoFn = int(WINAPI*)(LPCSTR source, LONG offsetOrLength, UINT flag, void* info);
using GetPictureFn = int(WINAPI*)(LPCSTR source, LONG offsetOrLength, UINT flag, HLOCAL* info, HLOCAL* pixels,
                                  ProgressCallback progress, LONG data);
using GetArchiveInfoFn = int(WINAPI*)(LPCSTR source, LONG offsetOrLength, UINT flag, HLOCAL* entries);
using GetFileInfoFn = int(WINAPI*)(LPCSTR source, LONG offsetOrLength, LPCSTR name, UINT flag, void* entry);
using GetFileFn = int(WINAPI*)(LPCSTR source, LONG offsetOrLength, LPSTR destination, UINT flag,
                               ProgressCallback progress, LONG data);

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

constexpr UINT kFileSource = 0;
constexpr UINT kMemorySource = 1;

// Where the module under test is: --plugin=PATH, else zidiz.spi beside this program.
void SetPluginPath(const std::string& path);
const std::string& PluginPath();

// Loaded on first use and kept for the rest of the process; the program stops
// when the module or one of its entry points is missing.
const PluginApi& Plugin();

// A memory source as the interface passes it: the pointer as the source
// argument, or (IsSupported) as a 32-bit value.
inline LPCSTR MemoryArgument(const void* bytes) { return static_cast<LPCSTR>(bytes); }
inline DWORD SourceValue(const void* bytes) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(bytes)); }
inline DWORD SourceValue(HANDLE handle) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(handle)); }

}  // namespace zidiz::plugin_tests
