#include "tools/trnconv/batch.h"

#include <malloc.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "tools/trnconv/batch_jobs.h"
#include "tools/trnconv/batch_workers.h"
#include "tools/trnconv/in_order_report.h"

namespace zidiz {
namespace {

bool MakeDirectory(const std::string& directory) {
  std::error_code made;
  std::filesystem::create_directories(directory, made);
  if (!made) return true;
  Log log;
  log.Add(directory, "cannot make the directory: " + made.message());
  PrintLog(log);
  return false;
}

// glibc's allocator as many threads converting at once want it. Freed
// blocks stay for the next picture instead of going back to the system to be
// faulted in again (otherwise each thread's heap is trimmed after nearly
// every picture), and each thread's heap is made usable in one step with room
// for a large picture, not a few pages at a time as it grows: each step takes
// the lock on the process's memory map that the other threads' page faults
// wait for.
void KeepFreedMemory() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
}

}  // namespace

unsigned DefaultJobs() { return CoresAvailable(); }

int ConvertAll(const BatchOptions& options) {
  if (!MakeDirectory(options.directory)) return 1;
  KeepFreedMemory();
  std::vector<BatchJob> jobs = ListJobs(options);
  InOrderReport report(options, jobs);
  RunWorkers(options, jobs, report);
  return report.Close();
}

}  // namespace zidiz
