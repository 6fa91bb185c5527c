#include "decoder/plane_kernels.h"

#include <algorithm>
#include <atomic>

#if defined(ZIDIZ_X86_KERNELS)
#include <cpuid.h>
#endif

namespace zidiz {
namespace {

constexpr const PlaneKernels* kBuilt[] = {
    &kScalarKernels,
#if defined(ZIDIZ_X86_KERNELS)
    &kSse2Kernels,
    &kAvx512Kernels,
#elif defined(__wasm_simd128__)
    // Its intrinsics map onto WebAssembly's 128-bit vectors, which every
    // engine that loads a module built with them runs.
    &kSse2Kernels,
#endif
};

const PlaneKernels& WidestRunnable() {
  const PlaneKernels* widest = kBuilt[0];
  for (const PlaneKernels* kernels : kBuilt) {
    if (ProcessorRuns(*kernels)) widest = kernels;
  }
  return *widest;
}

std::atomic<const PlaneKernels*> chosen{nullptr};

// Measured on a processor with a 32 MiB last-level cache (docs/speed.md).
constexpr uint64_t kAssumedLargestCache = 32u << 20;

// The largest data or unified cache that CPUID's deterministic cache
// parameters describe (leaf 4 on Intel, 0x8000001D on AMD, each zero on the
// other's processors); 0 when none is described.
uint64_t LargestCacheBytes() {
  uint64_t largest = 0;
#if defined(ZIDIZ_X86_KERNELS)
  for (const unsigned leaf : {4u, 0x8000001Du}) {
    if (static_cast<unsigned>(__get_cpuid_max(leaf & 0x80000000u, nullptr)) < leaf) continue;
    for (unsigned level = 0; level < 16; ++level) {
      unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
      __cpuid_count(leaf, level, eax, ebx, ecx, edx);
      const unsigned type = eax & 0x1F;  // 0: no more caches, 2: instructions only
      if (type == 0) break;
      if (type == 2) continue;
      const uint64_t ways = (ebx >> 22) + 1;
      const uint64_t partitions = ((ebx >> 12) & 0x3FF) + 1;
      const uint64_t lineBytes = (ebx & 0xFFF) + 1;
      largest = std::max(largest, ways * partitions * lineBytes * (uint64_t{ecx} + 1));
    }
  }
#endif
  return largest;
}

}  // namespace

std::span<const PlaneKernels* const> BuiltPlaneKernels() { return kBuilt; }

// The one processor check. Each set asks for every feature its file is built
// for (decoder/CMakeLists.txt), as a hypervisor may offer any mix of them.
bool ProcessorRuns(const PlaneKernels& kernels) {
#if defined(ZIDIZ_X86_KERNELS)
  __builtin_cpu_init();
  if (&kernels == &kSse2Kernels) return __builtin_cpu_supports("sse2");
  if (&kernels == &kAvx512Kernels) {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2");
  }
#elif defined(__wasm_simd128__)
  if (&kernels == &kSse2Kernels) return true;
#endif
  return &kernels == &kScalarKernels;
}

std::vector<const PlaneKernels*> RunnablePlaneKernels() {
  std::vector<const PlaneKernels*> runnable;
  for (const PlaneKernels* kernels : kBuilt) {
    if (ProcessorRuns(*kernels)) runnable.push_back(kernels);
  }
  return runnable;
}

const PlaneKernels& PlaneKernelsInUse() {
  // Worked out once, on the first call, even if an override is already set.
  static const PlaneKernels& widest = WidestRunnable();
  const PlaneKernels* kernels = chosen.load(std::memory_order_relaxed);
  return kernels != nullptr ? *kernels : widest;
}

uint64_t StreamedCopyThreshold() {
  static const uint64_t threshold = [] {
    const uint64_t cache = LargestCacheBytes();
    return cache != 0 ? cache : kAssumedLargestCache;
  }();
  return threshold;
}

void UsePlaneKernels(const PlaneKernels* kernels) { chosen.store(kernels, std::memory_order_relaxed); }

}  // namespace zidiz
