// plugin_tests: loads the module (zidiz.spi, or zidiz.sph in a 64-bit build) as a
// viewer does and calls it through its exports.
// Usage: plugin_tests [--plugin=PATH] [GoogleTest options]
//        plugin_tests --write-picture=PATH   (a small picture for other tests)
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/plugin/plugin_host.h"
#include "tests/plugin/test_support.h"

namespace {

// A fault in the module (a read past a guard page, say) ends the run at once
// with what and where, instead of leaving it to a debugger or a dialog.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD* record = exception->ExceptionRecord;
  std::fprintf(stderr, "plugin_tests: exception 0x%08lx at %p\n", record->ExceptionCode, record->ExceptionAddress);
  std::fflush(stderr);
  ExitProcess(3);
}

}  // namespace

// Writes the 5 x 2 picture of the tests to `path`.
int WritePicture(const char* path) {
  const zidiz::plugin_tests::ByteVector picture = zidiz::plugin_tests::SimplePicture();
  FILE* file = std::fopen(path, "wb");
  const bool written = file != nullptr && std::fwrite(picture.data(), 1, picture.size(), file) == picture.size();
  const bool closed = file != nullptr && std::fclose(file) == 0;
  if (written && closed) return 0;
  std::fprintf(stderr, "plugin_tests: cannot write %s\n", path);
  return 1;
}

int main(int argc, char** argv) {
  constexpr const char kWriteOption[] = "--write-picture=";
  if (argc == 2 && std::strncmp(argv[1], kWriteOption, sizeof kWriteOption - 1) == 0) {
    return WritePicture(argv[1] + sizeof kWriteOption - 1);
  }
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(ReportCrash);
  testing::InitGoogleTest(&argc, argv);
  constexpr const char kPluginOption[] = "--plugin=";
  for (int k = 1; k < argc; ++k) {
    if (std::strncmp(argv[k], kPluginOption, sizeof kPluginOption - 1) == 0) {
      zidiz::plugin_tests::SetPluginPath(argv[k] + sizeof kPluginOption - 1);
    }
  }
  return RUN_ALL_TESTS();
}
