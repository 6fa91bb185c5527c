/*
 * Workers mark their jobs finished under a mutex, and whichever finds nobody printing drains the
 * finished jobs from the front of the list, so output keeps input order. The failures counted on
 * the way decide the exit status.
 */
#include "tools/trnconv/in_order_report.h"

#include <unistd.h>

#include <cstdio>

#include "fileio/file_io.h"
#include "tools/common/command_line.h"

namespace zidiz {

InOrderReport::InOrderReport(const BatchOptions& options, const std::vector<BatchJob>& jobs)
    : jobs_(jobs), quiet_(options.quiet), finished_(jobs.size(), 0),
      progress_(!options.quiet && isatty(STDERR_FILENO) != 0, jobs.size()) {}

void InOrderReport::Finish(size_t k) {
  std::unique_lock<std::mutex> lock(mutex_);
  finished_[k] = 1;
  if (printing_) return;  // that worker prints this one too
  printing_ = true;
  while (printed_ < jobs_.size() && finished_[printed_] != 0) {
    const BatchJob& job = jobs_[printed_++];
    // The lock is dropped while printing so that other workers can still mark their jobs;
    // printing_ stays set meanwhile, which keeps a second worker out of Print.
    lock.unlock();
    Print(job);
    lock.lock();
  }
  printing_ = false;
}

int InOrderReport::Close() {
  progress_.Clear();
  if (failures_ > 0) std::fprintf(stderr, "trnconv: %zu of %zu pictures failed\n", failures_, jobs_.size());
  return failures_ == 0 ? 0 : 1;
}

void InOrderReport::Print(const BatchJob& job) {
  progress_.Clear();
  if (job.converted) {
    if (!quiet_ && !job.kept) std::printf("%s -> %s\n", ShownName(job.in).c_str(), ShownName(job.out).c_str());
  } else {
    ++failures_;
    PrintLog(job.log);
  }
  FlushStandardOutput();
  progress_.Count(job.converted);
  progress_.Show();
}

}  // namespace zidiz
