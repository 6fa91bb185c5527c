// The decoder's plane operations, one set of kernels for each instruction set
// it is built for: expanding run-length tokens, blending a span of a layer
// above the base, skipping a packed mask's nibbles, and copying a plane past
// the caches. Each set lives in a file of its own, the only one built for its
// instructions (kernels_scalar.cpp, kernels_sse2.cpp, kernels_avx512.cpp; the
// flags are in decoder/CMakeLists.txt). Decoding takes the widest set the
// processor runs, chosen once; every set gives every pixel, length and
// failure the same, and the tests, the benchmark and the fuzzers run each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zidiz {

// How far past a span's limit an expansion may write: a token begun just
// before it may be a window's worth of singles and a run of 255, and the
// last store of either may run 16 bytes on.
inline constexpr uint32_t kExpansionOverrun = 8 * sizeof(size_t) + 255 + 16;

// A run-length plane being expanded.
struct TokenScan {
  const uint8_t* start;  // the plane's first byte
  const uint8_t* at;     // the next token
  const uint8_t* end;    // the end of the data
  uint32_t left;         // pixels still owed to the plane
  bool failed = false;
  size_t needed = 0;     // from `start`: the length a cut-off token needed
};

// How a layer above the base draws a pixel: through its key when the key is a
// byte value, and through its tone screen.
struct LayerRule {
  bool keyed;
  uint8_t key;
};

// Where a layer above the base draws: rows bottom first, the tone screen
// anchored at the top row.
struct LayerBrush {
  uint8_t* pixels;  // the pixel block
  uint32_t stride;
  uint32_t height;
  uint32_t level;   // the layer's tone, 16 at most
  LayerRule rule;
};

// Where the exact walk of a packed mask goes on: a byte of the plane, and
// whether the next nibble is its low one. A byte position, not a nibble count,
// so that it cannot wrap where size_t is 32 bits.
struct NibbleAt {
  size_t pos;
  bool aligned;
};

struct PlaneKernels {
  const char* name;
  // Takes the tokens of `scan` that it can into the span from `dst` to
  // `limit` and returns the end of what it wrote there; the exact walk
  // (ExpandTokensExact) takes the rest. A token is taken only when it starts
  // inside the plane and the span, its singles all inside them too; stores may
  // run up to kExpansionOverrun bytes past the span's limit.
  uint8_t* (*expandRuns)(TokenScan& scan, uint8_t* dst, const uint8_t* limit);
  // Draws `count` pixels of `values` from pixel `at` of the block on: a pixel
  // is replaced where the value differs from the key (when keyed) and the
  // screen covers its position.
  void (*blendSpan)(const LayerBrush& brush, uint32_t at, const uint8_t* values, uint32_t count);
  // Steps over whole windows of the packed mask at `data` (`length` bytes to
  // the data's end) while more than 8 of the `*left` pixels stay owed,
  // counting `*left` down; returns where the exact walk takes over.
  NibbleAt (*skipMaskNibbles)(const uint8_t* data, size_t length, uint32_t* left);
  // Copies `count` bytes (at least 16) past the caches.
  void (*copyStreaming)(uint8_t* dst, const uint8_t* src, uint32_t count);
};

extern const PlaneKernels kScalarKernels;
// x86 builds, and kSse2Kernels in WebAssembly builds with SIMD.
extern const PlaneKernels kSse2Kernels;
extern const PlaneKernels kAvx512Kernels;

// Every set this build has, narrowest first.
std::span<const PlaneKernels* const> BuiltPlaneKernels();

// Whether this processor has every instruction `kernels` is built for.
bool ProcessorRuns(const PlaneKernels& kernels);

// The built sets the processor runs, narrowest first.
std::vector<const PlaneKernels*> RunnablePlaneKernels();

// The set every decode takes: the widest the processor runs, unless one was
// given to UsePlaneKernels.
const PlaneKernels& PlaneKernelsInUse();

// The size above which a copy goes past the caches (copyStreaming) rather
// than through them: the processor's largest cache, below which the cache
// holds the copy and a cached copy was found faster (docs/speed.md). Found
// once, from CPUID on x86; 32 MiB where the cache size is not told.
uint64_t StreamedCopyThreshold();

// For the tests, the benchmark and the fuzzers: every decode from now on takes
// `kernels`, which the processor must run; null goes back to the widest.
void UsePlaneKernels(const PlaneKernels* kernels);

}  // namespace zidiz
