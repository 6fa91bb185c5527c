// trnconv -o DIR: the order in which the workers take the pictures.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/trnconv/batch_jobs.h"

namespace zidiz {

// The sizes of the inputs, for taking the largest first; looked up by
// several threads at once while the others are being started, off the path
// that every worker waits for.
class InputSizes {
 public:
  explicit InputSizes(const std::vector<BatchJob>& jobs) : jobs_(jobs), sizes_(jobs.size(), 0) {}

  // Looks up sizes until none is left to look up.
  void Measure();

  // Once every size is known: the order in which the workers take the jobs,
  // the largest inputs first (longest processing time first), so that the
  // last pictures to finish are small ones and no worker is left alone with
  // a large one at the end. Equal sizes keep the order given.
  std::vector<size_t> LargestFirst();

 private:
  const std::vector<BatchJob>& jobs_;
  std::vector<uintmax_t> sizes_;
  std::atomic<size_t> next_{0};
  std::atomic<size_t> measured_{0};
};

}  // namespace zidiz
