// Runs a fuzz target over files without libFuzzer, so that the committed
// corpus and regressions replay in any build, under the sanitisers or valgrind.
// Usage: PROGRAM [--expect=STATED] PATH...; a directory stands for the files in
// it, but for the stated outcomes (*.expected) among them. Each input runs once
// with every set of plane kernels the processor runs (fuzz/harness.h). A
// failed check aborts; no input at all is a failure too. With --expect, the
// one input must come to the outcome that the file STATED gives in its first
// line not opened by '#', with every set.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/plane_kernels.h"
#include "fuzz/harness.h"
#include "fileio/file_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// The inputs one argument names, in a fixed order.
std::vector<fs::path> InputsOf(const fs::path& path) {
  if (!fs::is_directory(path)) return {path};
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
    if (entry.is_regular_file() && entry.path().extension() != ".expected") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool ReadStatedOutcome(const std::string& path, std::string* outcome) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!zidiz::ReadWholeFile(path, &bytes, &error)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  size_t start = 0;
  while (start < text.size()) {
    const size_t stop = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, stop - start);
    if (!line.empty() && line[0] != '#') {
      *outcome = std::string(line);
      return true;
    }
    start = stop + 1;
  }
  std::fprintf(stderr, "%s: states no outcome\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kExpect = "--expect=";
  int first = 1;
  std::string stated;
  std::string statedPath;
  if (argc > 1 && std::string_view(argv[1]).starts_with(kExpect)) {
    statedPath = argv[1] + kExpect.size();
    if (!ReadStatedOutcome(statedPath, &stated)) return 1;
    first = 2;
  }
  if (argc <= first || (!stated.empty() && argc != first + 1)) {
    std::fprintf(stderr, "usage: %s [--expect=STATED] FILE_OR_DIR...  (one FILE with --expect)\n", argv[0]);
    return 2;
  }
  const std::vector<const zidiz::PlaneKernels*> sets = zidiz::RunnablePlaneKernels();
  size_t replayed = 0;
  for (int k = first; k < argc; ++k) {
    for (const fs::path& input : InputsOf(argv[k])) {
      std::vector<uint8_t> bytes;
      std::string error;
      if (!zidiz::ReadWholeFile(input.string(), &bytes, &error)) {
        std::fprintf(stderr, "%s: %s\n", input.c_str(), error.c_str());
        return 1;
      }
      for (const zidiz::PlaneKernels* kernels : sets) {
        std::fprintf(stderr, "Running: %s with the %s kernels\n", input.c_str(), kernels->name);
        zidiz::fuzz::ReplayedKernels() = kernels;
        zidiz::fuzz::LastOutcome().clear();
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        if (!stated.empty() && zidiz::fuzz::LastOutcome() != stated) {
          std::fprintf(stderr, "%s: came to\n  %s\nwith the %s kernels, but %s states\n  %s\n", input.c_str(),
                       zidiz::fuzz::LastOutcome().c_str(), kernels->name, statedPath.c_str(), stated.c_str());
          return 1;
        }
      }
      ++replayed;
    }
  }
  if (replayed == 0) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 1;
  }
  std::string names;
  for (const zidiz::PlaneKernels* kernels : sets) names += std::string(names.empty() ? "" : ", ") + kernels->name;
  std::fprintf(stderr, "replayed %zu inputs, each with the kernels %s\n", replayed, names.c_str());
  return 0;
}
