#include "tools/trnconv/batch_workers.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <latch>
#include <system_error>
#include <thread>

#include "fileio/file_io.h"
#include "tools/trnconv/largest_first.h"

namespace zidiz {
namespace {

// The workers are not joined when they are done: each would unmap its 8 MB
// stack (glibc keeps only 40 MB of them for reuse) and give back the rest of
// it, each of which flushes the memory map from every core, just before the
// process ends and takes it all at once. A worker done with its jobs waits
// here instead, touching nothing but this count, until the process ends.
std::atomic<size_t> g_parked{0};

[[noreturn]] void Park() {
  g_parked.fetch_add(1);
  g_parked.notify_all();
  for (;;) pause();
}

}  // namespace

void RunWorkers(const BatchOptions& options, std::vector<BatchJob>& jobs, InOrderReport& report) {
  const size_t workerCount = std::clamp<size_t>(options.jobs, 1, std::max<size_t>(jobs.size(), 1));
  ShareCores(static_cast<unsigned>(workerCount));
  InputSizes sizes(jobs);
  std::vector<size_t> order;  // empty: in the order given, as with one worker
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t n; (n = next.fetch_add(1)) < jobs.size();) {
      const size_t k = order.empty() ? n : order[n];
      if (!jobs[k].refused) ConvertJob(options, &jobs[k]);
      report.Finish(k);
    }
  };
  // The others start together once all are there and the order is known: a
  // worker started at once often takes this thread's core and holds up the
  // start of the others by a time slice. Until then they look up the inputs'
  // sizes.
  std::latch created(1);
  const size_t parkedBefore = g_parked.load();
  std::vector<std::thread> workers;
  for (size_t w = 1; w < workerCount; ++w) {
    try {
      workers.push_back(StartThread([&] {
        sizes.Measure();
        created.wait();
        work();
        Park();
      }));
    } catch (const std::system_error& failure) {
      // Under a limit on threads: fewer workers do the same work.
      std::fprintf(stderr, "trnconv: converting with %zu of %zu workers: cannot start more: %s\n", w, workerCount,
                   std::strerror(failure.code().value()));
      break;
    }
  }
  if (!workers.empty()) {
    sizes.Measure();
    order = sizes.LargestFirst();
  }
  created.count_down();
  work();
  for (size_t parked; (parked = g_parked.load()) < parkedBefore + workers.size();) g_parked.wait(parked);
  for (std::thread& worker : workers) worker.detach();
}

}  // namespace zidiz
