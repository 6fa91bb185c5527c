// Runs a fuzz target over files without libFuzzer, so that the committed
// corpus and regressions replay in any build, under the sanitisers or valgrind.
// Usage: PROGRAM PATH...; a directory stands for the files in it. A failed
// check aborts; no input at all is a failure too.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/common/file_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// The inputs one argument names, in a fixed order.
std::vector<fs::path> InputsOf(const fs::path& path) {
  if (!fs::is_directory(path)) return {path};
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE_OR_DIR...\n", argv[0]);
    return 2;
  }
  size_t replayed = 0;
  for (int k = 1; k < argc; ++k) {
    for (const fs::path& input : InputsOf(argv[k])) {
      std::vector<uint8_t> bytes;
      std::string error;
      if (!zidiz::ReadWholeFile(input.string(), &bytes, &error)) {
        std::fprintf(stderr, "%s: %s\n", input.c_str(), error.c_str());
        return 1;
      }
      std::fprintf(stderr, "Running: %s\n", input.c_str());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++replayed;
    }
  }
  if (replayed == 0) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 1;
  }
  std::fprintf(stderr, "replayed %zu inputs\n", replayed);
  return 0;
}
