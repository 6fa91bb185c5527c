// trnconv -o DIR on a directory of 200 generated pictures, one at a time
// (-j 1) and one per core (-j N for the N cores this process may run on), in
// the same run; the speed-up is printed against the target of 0.7 x N.
// Pin it: taskset -c 0-7 build/native/bench/batch_benchmark (the speed-up is
// of the medians of 9 repetitions, taken in random turns).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tools/trnwrite/trnwrite.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace tw = zidiz::trnwrite;

constexpr int kPictures = 200;

int Cores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  return sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
}

// 320 x 240 pictures: a base of noise under a keyed, half-toned run-length layer.
void WritePictures(const fs::path& directory) {
  fs::create_directories(directory);
  std::mt19937 random(14);
  for (int k = 0; k < kPictures; ++k) {
    tw::PictureDraft draft{.width = 320, .height = 240, .palette = tw::MakePalette(static_cast<uint32_t>(k))};
    const size_t planeSize = static_cast<size_t>(tw::PlaneSize(320, 240));
    std::vector<uint8_t> base(planeSize);
    for (uint8_t& pixel : base) pixel = static_cast<uint8_t>(random() % 64);
    std::vector<uint8_t> top(planeSize, 0);
    for (size_t i = 0; i < planeSize; i += 1 + random() % 9) top[i] = static_cast<uint8_t>(100 + random() % 100);
    draft.layers.push_back({.pixels = base});
    draft.layers.push_back({.key = 0, .tone = 8, .pixels = top, .pixelEncoding = tw::PixelEncoding::runLength});
    const std::vector<uint8_t> bytes = tw::WritePicture(draft);
    std::string name = "p";
    name += std::to_string(k);
    name += ".trn";
    std::ofstream out(directory / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

struct Workspace {
  fs::path root;
  Workspace() {
    std::string pattern = (fs::temp_directory_path() / "zidiz-batch-bench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    WritePictures(root / "in");
  }
  ~Workspace() { fs::remove_all(root); }
};

Workspace* g_workspace = nullptr;

fs::path OutputDirectory(int jobs) {
  std::string name = "out-";
  name += std::to_string(jobs);
  return g_workspace->root / name;
}

bool RunTrnconv(int jobs) {
  const std::string out = OutputDirectory(jobs).string();
  const std::string in = (g_workspace->root / "in").string();
  std::vector<std::string> args = {TRNCONV_PATH, "-q", "-r", "-j", std::to_string(jobs), "-o", out, in};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, TRNCONV_PATH, nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Batch(benchmark::State& state) {
  const int jobs = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Into a fresh directory, as a collection is converted the first time;
    // replacing the last iteration's files would time the file system's
    // renames over them as well.
    state.PauseTiming();
    fs::remove_all(OutputDirectory(jobs));
    state.ResumeTiming();
    if (!RunTrnconv(jobs)) {
      state.SkipWithError("trnconv failed");
      return;
    }
  }
  state.counters["pictures/s"] =
      benchmark::Counter(static_cast<double>(kPictures), benchmark::Counter::kIsIterationInvariantRate);
}

// Keeps each case's real time per iteration for the ratio: the median of
// its repetitions when there are several (--benchmark_repetitions).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Iteration || median) seconds[run.run_name.str()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  // The machine's load drifts within seconds: the ratio is of medians of
  // repetitions taken in random turns, not of one -j 1 run and one -j N run
  // after it. The command line may say otherwise.
  std::vector<char*> args{argv[0]};
  std::string repetitions = "--benchmark_repetitions=9";
  std::string interleaving = "--benchmark_enable_random_interleaving=true";
  args.push_back(repetitions.data());
  args.push_back(interleaving.data());
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  Workspace workspace;
  g_workspace = &workspace;
  const int cores = Cores();
  const std::string one = "BM_Batch/1/real_time";
  std::string many = "BM_Batch/";
  many += std::to_string(cores);
  many += "/real_time";
  benchmark::RegisterBenchmark("BM_Batch", BM_Batch)
      ->Arg(1)
      ->Arg(cores)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond)
      ->DisplayAggregatesOnly(true);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.seconds.count(one) != 0 && reporter.seconds.count(many) != 0 && cores > 1) {
    const double speedUp = reporter.seconds[one] / reporter.seconds[many];
    std::printf("speed-up of -j %d over -j 1: %.2f (target %.2f = 0.7 x %d cores)\n", cores, speedUp, 0.7 * cores,
                cores);
  }
  benchmark::Shutdown();
  return 0;
}
