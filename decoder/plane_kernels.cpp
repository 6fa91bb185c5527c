#include "decoder/plane_kernels.h"

#include <atomic>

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
  static const PlaneKernels& widest = WidestRunnable();
  const PlaneKernels* kernels = chosen.load(std::memory_order_relaxed);
  return kernels != nullptr ? *kernels : widest;
}

void UsePlaneKernels(const PlaneKernels* kernels) { chosen.store(kernels, std::memory_order_relaxed); }

}  // namespace zidiz
