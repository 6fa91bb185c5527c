// trnconv -o DIR: what is printed of the finished pictures, in input order
// whatever order they finish in.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "tools/trnconv/batch.h"
#include "tools/trnconv/batch_jobs.h"
#include "tools/trnconv/progress_line.h"

namespace zidiz {

// Prints each finished job once every job before it is printed, by the
// worker that finished the last of them (no thread of its own to wake), with
// the progress line on standard error in between.
class InOrderReport {
 public:
  InOrderReport(const BatchOptions& options, const std::vector<BatchJob>& jobs);

  // Job `k` is finished; any worker may call it.
  void Finish(size_t k);

  // Once every job is printed: the summary line, and the exit status.
  int Close();

 private:
  void Print(const BatchJob& job);

  const std::vector<BatchJob>& jobs_;
  bool quiet_;
  std::vector<char> finished_;
  size_t printed_ = 0;     // the jobs before it are printed
  bool printing_ = false;  // a worker is printing
  std::mutex mutex_;
  // Touched only by the printing worker.
  ProgressLine progress_;
  size_t failures_ = 0;
};

}  // namespace zidiz
