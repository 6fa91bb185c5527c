// Which set of plane kernels decoding takes: the widest the processor runs,
// or the one given. The sets' results are the other tests', run with each.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "decoder/plane_kernels.h"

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

}  // namespace
}  // namespace zidiz::testing
