// plugin_tests: loads zidiz.spi as a viewer does and calls it through its
// exports. Usage: plugin_tests [--plugin=PATH] [GoogleTest options]
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/plugin/plugin_host.h"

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

int main(int argc, char** argv) {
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
