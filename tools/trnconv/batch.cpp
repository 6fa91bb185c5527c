#include "tools/trnconv/batch.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "tools/common/command_line.h"
#include "tools/common/file_io.h"

namespace zidiz {
namespace {

namespace fs = std::filesystem;

// One picture to convert, or an input already refused (`log` holds why).
struct Job {
  std::string in;
  std::string out;
  bool refused = false;
  Log log{};
  bool converted = false;
  bool kept = false;  // its output was there already (--skip-existing)
};

bool HasPictureExtension(const fs::path& path) {
  std::string extension = path.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".trn";
}

Job Refused(const std::string& in, const std::string& what) {
  Job job{in, {}, true};
  job.log.Add(in, what);
  return job;
}

std::string OutputName(const fs::path& directory, const fs::path& relative, const OutputFormat& format) {
  fs::path out = directory / relative;
  out.replace_extension(format.name);
  return out.string();
}

// The pictures under `directory` (files ending in .trn, not following links
// to directories), and each directory below it that cannot be read, with why.
void Walk(const fs::path& directory, std::vector<fs::path>* pictures, std::vector<Job>* unreadable) {
  std::error_code error;
  fs::directory_iterator entries(directory, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    std::error_code typeError;
    if (entries->is_directory(typeError) && !entries->is_symlink(typeError)) {
      Walk(entries->path(), pictures, unreadable);
    } else if (entries->is_regular_file(typeError) && HasPictureExtension(entries->path())) {
      pictures->push_back(entries->path());
    }
  }
  if (error) unreadable->push_back(Refused(directory.string(), "cannot read the directory: " + error.message()));
}

// The pictures under `root`, sorted, each to the same place under
// `directory`; then each directory the walk could not read, which it went past.
void AddTree(const BatchOptions& options, const std::string& root, std::vector<Job>* jobs) {
  std::vector<fs::path> found;
  std::vector<Job> unreadable;
  Walk(root, &found, &unreadable);
  std::sort(found.begin(), found.end());
  for (const fs::path& path : found) {
    jobs->push_back(Job{path.string(), OutputName(options.directory, path.lexically_relative(root), *options.format)});
  }
  std::sort(unreadable.begin(), unreadable.end(), [](const Job& a, const Job& b) { return a.in < b.in; });
  for (Job& job : unreadable) jobs->push_back(std::move(job));
}

std::vector<Job> ListJobs(const BatchOptions& options) {
  std::vector<Job> jobs;
  for (const std::string& in : options.inputs) {
    std::error_code error;
    if (in == "-") {
      jobs.push_back(Refused(in, "not converted: standard input has no name for a file in " + ShownName(options.directory) +
                                     "; convert it alone: trnconv - OUT"));
    } else if (fs::is_directory(in, error)) {
      if (options.recursive) {
        AddTree(options, in, &jobs);
      } else {
        jobs.push_back(Refused(in, "not converted: a directory (give -r to convert the pictures in it)"));
      }
    } else {
      jobs.push_back(Job{in, OutputName(options.directory, fs::path(in).filename(), *options.format)});
    }
  }
  // No two inputs write one file: the first keeps it.
  std::map<std::string, std::string> sources;
  for (Job& job : jobs) {
    if (job.refused) continue;
    const auto [earlier, fresh] = sources.emplace(job.out, job.in);
    if (!fresh) job = Refused(job.in, "not converted: " + ShownName(job.out) + " is already the output of " + ShownName(earlier->second));
  }
  return jobs;
}

// The sizes of the inputs, for taking the largest first; looked up by
// several threads at once while the others are being started, off the path
// that every worker waits for.
class InputSizes {
 public:
  explicit InputSizes(const std::vector<Job>& jobs) : jobs_(jobs), sizes_(jobs.size(), 0) {}

  // Looks up sizes until none is left to look up.
  void Measure() {
    for (size_t k; (k = next_.fetch_add(1)) < jobs_.size();) {
      std::error_code unsized;  // such an input fails when it is read
      if (!jobs_[k].refused) sizes_[k] = fs::file_size(jobs_[k].in, unsized);
      if (unsized) sizes_[k] = 0;
      if (measured_.fetch_add(1) + 1 == jobs_.size()) measured_.notify_all();
    }
  }

  // Once every size is known: the order in which the workers take the jobs,
  // the largest inputs first (longest processing time first), so that the
  // last pictures to finish are small ones and no worker is left alone with
  // a large one at the end. Equal sizes keep the order given.
  std::vector<size_t> LargestFirst() {
    for (size_t measured; (measured = measured_.load()) < jobs_.size();) measured_.wait(measured);
    std::vector<size_t> order(jobs_.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sizes_[a] > sizes_[b]; });
    return order;
  }

 private:
  const std::vector<Job>& jobs_;
  std::vector<uintmax_t> sizes_;
  std::atomic<size_t> next_{0};
  std::atomic<size_t> measured_{0};
};

void ConvertJob(const BatchOptions& options, Job* job) {
  try {
    std::error_code error;
    // Outputs appear only once complete, so a file that exists is whole. A
    // directory, a FIFO or a dangling link there is no finished output: the
    // picture is converted, and fails, as without the option.
    if (options.skipExisting && fs::is_regular_file(job->out, error)) {
      job->converted = job->kept = true;
      return;
    }
    const fs::path parent = fs::path(job->out).parent_path();
    if (!parent.empty() && !fs::create_directories(parent, error) && error) {
      job->log.Add(parent.string(), "cannot make the directory: " + error.message());
      return;
    }
    job->converted = Convert(job->in, job->out, *options.format, job->log);
  } catch (const std::bad_alloc&) {
    job->log.Add(job->in, "out of memory");
    job->converted = false;
  }
}

// The line "trnconv: 12 done, 1 failed, of 200, 35.2 pictures/s", rewritten in place.
class Progress {
 public:
  Progress(bool shown, size_t total) : shown_(shown), total_(total) {}

  void Count(bool converted) { ++(converted ? done_ : failed_); }
  // Redraws the line when a tenth of a second has passed, or at once when `now`.
  void Show(bool now) {
    if (!shown_) return;
    const auto time = std::chrono::steady_clock::now();
    if (!now && time - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = time;
    const double seconds = std::chrono::duration<double>(time - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done_ + failed_) / seconds : 0;
    std::fprintf(stderr, "\r\033[Ktrnconv: %zu done, %zu failed, of %zu, %.1f pictures/s", done_, failed_, total_,
                 rate);
    std::fflush(stderr);
  }
  // Takes the line away, so other lines can be printed in its place.
  void Clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
  }

 private:
  bool shown_;
  size_t total_;
  size_t done_ = 0;
  size_t failed_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn_{};
};

// Prints each finished job once every job before it is printed, by the
// worker that finished the last of them (no thread of its own to wake), with
// the progress line on standard error in between.
class InOrderReport {
 public:
  InOrderReport(const BatchOptions& options, const std::vector<Job>& jobs)
      : jobs_(jobs), quiet_(options.quiet), finished_(jobs.size(), 0),
        progress_(!options.quiet && isatty(STDERR_FILENO) != 0, jobs.size()) {}

  void Finish(size_t k) {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_[k] = 1;
    if (printing_) return;  // that worker prints this one too
    printing_ = true;
    while (printed_ < jobs_.size() && finished_[printed_] != 0) {
      const Job& job = jobs_[printed_++];
      lock.unlock();
      Print(job);
      lock.lock();
    }
    printing_ = false;
  }

  // Once every job is printed: the summary line, and the exit status.
  int Close() {
    progress_.Clear();
    if (failures_ > 0) std::fprintf(stderr, "trnconv: %zu of %zu pictures failed\n", failures_, jobs_.size());
    return failures_ == 0 ? 0 : 1;
  }

 private:
  void Print(const Job& job) {
    progress_.Clear();
    if (job.converted) {
      if (!quiet_ && !job.kept) std::printf("%s -> %s\n", ShownName(job.in).c_str(), ShownName(job.out).c_str());
    } else {
      ++failures_;
      PrintLog(job.log);
    }
    FlushStandardOutput();
    progress_.Count(job.converted);
    progress_.Show(false);
  }

  const std::vector<Job>& jobs_;
  bool quiet_;
  std::vector<char> finished_;
  size_t printed_ = 0;     // the jobs before it are printed
  bool printing_ = false;  // a worker is printing
  std::mutex mutex_;
  // Touched only by the printing worker.
  Progress progress_;
  size_t failures_ = 0;
};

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

// Converts every job with `options.jobs` threads, this one among them, and
// returns once all are done, each job reported as it ends.
void RunWorkers(const BatchOptions& options, std::vector<Job>& jobs, InOrderReport& report) {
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

bool MakeDirectory(const std::string& directory) {
  std::error_code made;
  fs::create_directories(directory, made);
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
  std::vector<Job> jobs = ListJobs(options);
  InOrderReport report(options, jobs);
  RunWorkers(options, jobs, report);
  return report.Close();
}

}  // namespace zidiz
