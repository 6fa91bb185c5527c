// Which set of plane kernels decoding takes: the widest the processor runs,
// or the one given. The sets' results are the other tests', run with each.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "decoder/plane_kernels.h"

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#include <valgrind/valgrind.h>
#endif

namespace zidiz::testing {
namespace {

// Puts back the set this round of the tests runs with.
class PlaneKernelsTest : public ::testing::Test {
 protected:
  void TearDown() override { UsePlaneKernels(&round_); }

  const PlaneKernels& round_ = PlaneKernelsInUse();
};

TEST_F(PlaneKernelsTest, TheWidestRunnableSetUnlessOneIsGiven) {
  const std::vector<const PlaneKernels*> runnable = RunnablePlaneKernels();
  ASSERT_FALSE(runnable.empty());
  UsePlaneKernels(nullptr);
  EXPECT_EQ(&PlaneKernelsInUse(), runnable.back());
  for (const PlaneKernels* kernels : runnable) {
    UsePlaneKernels(kernels);
    EXPECT_EQ(&PlaneKernelsInUse(), kernels);
  }
}

TEST_F(PlaneKernelsTest, RunnableSetsAreTheBuiltOnesTheProcessorRuns) {
  std::vector<const PlaneKernels*> expected;
  std::set<std::string> names;
  for (const PlaneKernels* kernels : BuiltPlaneKernels()) {
    EXPECT_TRUE(names.insert(kernels->name).second) << kernels->name;
    if (ProcessorRuns(*kernels)) expected.push_back(kernels);
  }
  EXPECT_EQ(RunnablePlaneKernels(), expected);
  // Any processor runs the scalar set, the narrowest.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(expected.front(), &kScalarKernels);
#if defined(__x86_64__) || defined(__i386__)
  // Every x86 build has the 16-byte and the wide sets, and these tests' processors have SSE2.
  EXPECT_EQ(BuiltPlaneKernels().size(), 3u);
  ASSERT_GE(expected.size(), 2u);
  EXPECT_EQ(expected[1], &kSse2Kernels);
#endif
}

// Each set's streamed copy, at every alignment of its head and tail: every
// byte arrives, and none beside the copy is touched.
TEST_F(PlaneKernelsTest, StreamedCopyArrivesWholeAtAnyAlignment) {
  std::vector<uint8_t> from(400);
  for (size_t k = 0; k < from.size(); ++k) from[k] = static_cast<uint8_t>(k * 7 + 1);
  alignas(64) uint8_t to[448];
  for (const uint32_t count : {16u, 17u, 31u, 48u, 333u}) {
    for (uint32_t dstShift = 0; dstShift < 16; ++dstShift) {
      for (const uint32_t srcShift : {0u, 5u}) {
        std::fill(std::begin(to), std::end(to), uint8_t{0xEE});
        uint8_t* copy = to + 16 + dstShift;
        round_.copyStreaming(copy, from.data() + srcShift, count);
        EXPECT_TRUE(std::equal(copy, copy + count, from.data() + srcShift))
            << count << " bytes, shifts " << dstShift << " and " << srcShift;
        EXPECT_TRUE(std::all_of(std::begin(to), copy, [](uint8_t b) { return b == 0xEE; }));
        EXPECT_TRUE(std::all_of(copy + count, std::end(to), [](uint8_t b) { return b == 0xEE; }));
      }
    }
  }
}

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
// The threshold is the largest data cache the kernel lists for the first
// processor (which it reads from CPUID too).
TEST_F(PlaneKernelsTest, StreamedCopyThresholdFollowsTheLargestCache) {
  if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "valgrind's processor answers CPUID with caches of its own";
  uint64_t largest = 0;
  for (int index = 0;; ++index) {
    const std::string cache = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
    std::ifstream type(cache + "type");
    std::ifstream size(cache + "size");
    std::string kind;
    uint64_t kibibytes = 0;
    if (!(type >> kind) || !(size >> kibibytes)) break;
    if (kind != "Instruction") largest = std::max(largest, kibibytes << 10);
  }
  if (largest == 0) GTEST_SKIP() << "the kernel lists no caches here";
  EXPECT_EQ(StreamedCopyThreshold(), largest);
}
#endif

}  // namespace
}  // namespace zidiz::testing
