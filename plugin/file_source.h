// Reading a picture file for the two picture entry points. A failure has
// already closed the file and freed what was taken of it when it is reported;
// the caller then shows it with ShowFailure and returns kPluginFailedAfterMessage.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "decoder/picture.h"

namespace zidiz::plugin {

// The text of a failure message box: the platform call that failed.
using FailureText = const char*;

struct FreeDeleter {
  void operator()(uint8_t* bytes) const { std::free(bytes); }
};

struct HandleCloser {
  using pointer = HANDLE;
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};

struct ViewUnmapper {
  void operator()(const void* view) const { UnmapViewOfFile(view); }
};

// A picture file's bytes from the offset to the end, for as long as the call
// decodes them: a read-only view of the file where it lies on a local disk,
// else a copy on the run-time heap. The file stays open, and so closed to
// other opens, until this goes; the members go in reverse order.
struct FilePicture {
  std::unique_ptr<void, HandleCloser> file;
  std::unique_ptr<const void, ViewUnmapper> view;
  std::unique_ptr<uint8_t, FreeDeleter> copy;
  Bytes data;  // within the view or the bytes actually read
};

// Reads the picture header at `offset` in the file. Returns null on success,
// with *got the bytes read (fewer than a header when the file ends first).
FailureText ReadFileHeader(LPCSTR name, LONG_PTR offset, uint8_t (&header)[kPictureHeaderSize], DWORD* got);

// Takes the file from `offset` to its end. Returns null on success.
FailureText TakeWholeFile(LPCSTR name, LONG_PTR offset, FilePicture* picture);

// The one modal error message of a failed call.
void ShowFailure(FailureText text, LPCSTR caption);

}  // namespace zidiz::plugin
