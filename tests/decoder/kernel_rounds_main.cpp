// The decoder tests' main: every test runs once with each set of plane
// kernels this processor runs, a round per set, each headed by the set's name.
//   zidiz_decoder_tests [--kernels=NAME[,NAME...]] [--gtest_... flags]
// --kernels keeps only the rounds of the sets named.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/plane_kernels.h"

namespace {

using zidiz::PlaneKernels;

class KernelRounds : public ::testing::EmptyTestEventListener {
 public:
  explicit KernelRounds(std::vector<const PlaneKernels*> sets) : sets_(std::move(sets)) {}

  void OnTestIterationStart(const ::testing::UnitTest&, int iteration) override {
    current_ = sets_[static_cast<size_t>(iteration) % sets_.size()];
    zidiz::UsePlaneKernels(current_);
    std::printf("[ kernels  ] %s\n", current_->name);
    std::fflush(stdout);
  }

  void OnTestEnd(const ::testing::TestInfo& test) override {
    if (test.result()->Failed()) {
      std::printf("[  FAILED  ] %s.%s with the %s kernels\n", test.test_suite_name(), test.name(), current_->name);
    }
  }

 private:
  std::vector<const PlaneKernels*> sets_;
  const PlaneKernels* current_ = nullptr;
};

// The sets named in `list` (comma-separated) that the processor runs, or an
// empty list after saying what is wrong.
std::vector<const PlaneKernels*> Named(std::string_view list) {
  const std::vector<const PlaneKernels*> runnable = zidiz::RunnablePlaneKernels();
  std::vector<const PlaneKernels*> named;
  if (list.empty()) std::fprintf(stderr, "--kernels: no set named\n");
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    const PlaneKernels* found = nullptr;
    for (const PlaneKernels* kernels : runnable) {
      if (name == kernels->name) found = kernels;
    }
    if (found == nullptr) {
      std::fprintf(stderr, "--kernels: '%.*s' is no set this processor runs\n", static_cast<int>(name.size()), name.data());
      return {};
    }
    named.push_back(found);
  }
  return named;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::vector<const PlaneKernels*> sets = zidiz::RunnablePlaneKernels();
  constexpr std::string_view kOption = "--kernels=";
  for (int k = 1; k < argc; ++k) {
    const std::string_view argument = argv[k];
    if (!argument.starts_with(kOption)) {
      std::fprintf(stderr, "unknown option %s\n", argv[k]);
      return 2;
    }
    sets = Named(argument.substr(kOption.size()));
    if (sets.empty()) return 2;
  }
  const int repeat = GTEST_FLAG_GET(repeat);
  if (repeat > 0) GTEST_FLAG_SET(repeat, repeat * static_cast<int>(sets.size()));
  ::testing::UnitTest::GetInstance()->listeners().Append(new KernelRounds(std::move(sets)));
  return RUN_ALL_TESTS();
}
