// zidiz_wic_tests: loads the codec (zidiz-wic.dll) as COM does and drives it
// through WIC's interfaces, alone and under WIC's own converters and scalers.
// Usage: zidiz_wic_tests --codec=PATH [--references=DIR] [--registered=PICTURE]
//                        [GoogleTest options]
//        zidiz_wic_tests --write-pictures=DIR   (the generated pictures, for trnconv)
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/wic/codec_host.h"
#include "tests/wic/test_pictures.h"

namespace {

// A fault in the codec ends the run at once with what and where.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD* record = exception->ExceptionRecord;
  std::fprintf(stderr, "zidiz_wic_tests: exception 0x%08lx at %p\n", record->ExceptionCode, record->ExceptionAddress);
  std::fflush(stderr);
  ExitProcess(3);
}

// The value of `--name=` among the arguments, or empty.
std::string Option(int argc, char** argv, const char* name) {
  const std::string prefix = std::string("--") + name + "=";
  for (int k = 1; k < argc; ++k) {
    if (std::strncmp(argv[k], prefix.c_str(), prefix.size()) == 0) return argv[k] + prefix.size();
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::string directory = Option(argc, argv, "write-pictures"); !directory.empty()) {
    return zidiz::wic_tests::WriteGeneratedPictures(directory) ? 0 : 1;
  }
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(ReportCrash);
  testing::InitGoogleTest(&argc, argv);
  if (const std::string codec = Option(argc, argv, "codec"); !codec.empty()) zidiz::wic_tests::SetCodecPath(codec);
  zidiz::wic_tests::SetReferenceDirectory(Option(argc, argv, "references"));
  zidiz::wic_tests::SetRegisteredPicture(Option(argc, argv, "registered"));
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    std::fprintf(stderr, "zidiz_wic_tests: COM does not start\n");
    return 1;
  }
  const int result = RUN_ALL_TESTS();
  CoUninitialize();
  return result;
}
