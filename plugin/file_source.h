// Reading a picture file for the two picture entry points. A failure has
// already closed the file and freed the copy when it is reported; the caller
// then shows it with ShowFailure and returns kPluginFailedAfterMessage.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "decoder/picture.h"

namespace zidiz::plugin {

// The text of a failure message box: the platform call that failed.
using FailureText = const char*;

struct FreeDeleter {
  void operator()(uint8_t* bytes) const { std::free(bytes); }
};

// The run-time heap copy of a picture file, from its offset to its end.
struct FileCopy {
  std::unique_ptr<uint8_t, FreeDeleter> bytes;
  size_t length = 0;  // the bytes actually read
};

// Reads the picture header at `offset` in the file. Returns null on success,
// with *got the bytes read (fewer than a header when the file ends first).
FailureText ReadFileHeader(LPCSTR name, LONG_PTR offset, uint8_t (&header)[kPictureHeaderSize], DWORD* got);

// Reads the file from `offset` to its end into one heap block. Returns null
// on success.
FailureText ReadWholeFile(LPCSTR name, LONG_PTR offset, FileCopy* copy);

// The one modal error message of a failed call.
void ShowFailure(FailureText text, LPCSTR caption);

}  // namespace zidiz::plugin
