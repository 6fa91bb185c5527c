// What the fuzz targets share: a check that fails loudly both under libFuzzer
// (which keeps the input as a crash) and in the replay programs, the exactly
// sized copy that lets a read one byte past the input show, the outcome of an
// input that the replay programs check against a stated one, and the set of
// plane kernels an input is decoded with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decoder/plane_kernels.h"

namespace zidiz::fuzz {

[[noreturn]] inline void CheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

// libFuzzer hands over an exactly sized buffer, a replayed file's vector has
// spare capacity; a copy makes both alike for the address sanitiser and valgrind.
inline std::unique_ptr<uint8_t[]> ExactCopy(const uint8_t* data, size_t size) {
  auto copy = std::make_unique_for_overwrite<uint8_t[]>(size);
  if (size > 0) std::memcpy(copy.get(), data, size);
  return copy;
}

// What the last input came to, as "key=value" words that a regression's
// .expected file states and the replay programs compare. A target that states
// no outcome leaves it empty.
inline std::string& LastOutcome() {
  static std::string outcome;
  return outcome;
}

// The header byte after the magic, which decoding ignores. It picks the set
// of plane kernels among those this processor runs, so that libFuzzer tries
// every set on any machine, each on the same picture; 0, as in every seed,
// picks the widest, which decoding takes.
inline constexpr size_t kKernelSetByte = 3;

// Given by the replay programs, which run every input with each set in turn.
inline const PlaneKernels*& ReplayedKernels() {
  static const PlaneKernels* kernels = nullptr;
  return kernels;
}

// Decodes from here on with the set that the input picks, or the replayed one.
inline void UseKernelsOf(const uint8_t* data, size_t size) {
  static const std::vector<const PlaneKernels*> runnable = RunnablePlaneKernels();
  const PlaneKernels* kernels = ReplayedKernels();
  if (kernels == nullptr) {
    const size_t narrower = size > kKernelSetByte ? data[kKernelSetByte] % runnable.size() : 0;
    kernels = runnable[runnable.size() - 1 - narrower];
  }
  UsePlaneKernels(kernels);
}

}  // namespace zidiz::fuzz

#define FUZZ_CHECK(condition) ((condition) ? void(0) : ::zidiz::fuzz::CheckFailed(#condition, __FILE__, __LINE__))
