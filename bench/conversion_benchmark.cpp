// What a user waits for after the decode: trnconv's PNGs against optipng -o2
// (size, and time), and OpenRaster output of the large picture of
// makesamples --large on several cores against one, each run as a program in
// rounds taken in turns; medians and ranges are printed. With --baseline, a
// trnconv of another build (main's, say) is timed in the same rounds.
// Pin it, and the cores it is given are the ones used:
//   taskset -c 0-7 build/native/bench/conversion_benchmark [--rounds N] [--baseline TRNCONV]
// Writing the large picture's OpenRaster file takes the first --ora-cores
// cores given (8 by default) against the first one alone.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tools/trnwrite/trnwrite.h"

namespace {

namespace fs = std::filesystem;
namespace tw = zidiz::trnwrite;

using Bytes = std::vector<uint8_t>;

// --- Pictures ---

// A drawing's plane, x and y from the top-left.
struct Canvas {
  // Unsigned sizes meet signed 64-bit coordinates in Set, so the comparisons there are made in 64
  // bits and a negative x or y stays negative.
  uint32_t width, height;
  Bytes pixels;  // stored bottom row first, as a layer's plane
  Canvas(uint32_t w, uint32_t h, uint8_t fill) : width(w), height(h), pixels(tw::PlaneSize(w, h), fill) {}
  // Points outside the canvas are dropped, which lets Disc and Box take shapes that hang over an
  // edge without clipping them first.
  void Set(int64_t x, int64_t y, uint8_t value) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    // Turns y from the top into a row from the bottom: on a canvas 768 high, y = 0 lands in row
    // 767, the last one stored. Rows are tw::Stride(width) bytes apart, so the width itself must
    // not be used as the step.
    pixels[size_t(height - 1 - y) * tw::Stride(width) + size_t(x)] = value;
  }
  // Both ends of the radius are included: r = 8 gives a disc 17 pixels across.
  void Disc(int64_t cx, int64_t cy, int64_t r, uint8_t value) {
    for (int64_t y = cy - r; y <= cy + r; ++y) {
      for (int64_t x = cx - r; x <= cx + r; ++x) {
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) Set(x, y, value);
      }
    }
  }
  // x1 and y1 are left out, so a box from 10 to 14 is 4 pixels wide and one whose ends meet draws
  // nothing.
  void Box(int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint8_t value) {
    for (int64_t y = y0; y < y1; ++y) {
      for (int64_t x = x0; x < x1; ++x) Set(x, y, value);
    }
  }
};

// A colour table whose neighbouring entries are near colours, as a painter's ramps are.
Bytes SmoothPalette() {
  // 256 entries of 4 bytes; the fourth byte of each keeps the 0 set here.
  Bytes palette(1024, 0);
  for (size_t k = 0; k < 256; ++k) {
    palette[4 * k + 0] = static_cast<uint8_t>(255 - k);  // blue
    // Green climbs to 254 at k = 127, is 254 again at 128 and falls to 0 at 255. Neighbouring
    // entries so differ by at most 2 in a channel, and the value fits a byte.
    palette[4 * k + 1] = static_cast<uint8_t>(k < 128 ? 2 * k : 510 - 2 * k);
    palette[4 * k + 2] = static_cast<uint8_t>(k);  // red
  }
  return palette;
}

// 0 to n - 1.
int64_t Pick(std::mt19937& random, int64_t n) { return static_cast<int64_t>(random() % static_cast<uint64_t>(n)); }

// The key and tone are left at the draft's defaults. The pixels are copied, so the canvas stays
// usable afterwards.
tw::PictureDraft OneLayer(const Canvas& canvas, Bytes palette) {
  tw::PictureDraft draft{.width = canvas.width, .height = canvas.height, .palette = std::move(palette)};
  draft.layers.push_back({.pixels = canvas.pixels, .pixelEncoding = tw::PixelEncoding::runLength});
  return draft;
}

// A flat ground under four keyed layers of discs and boxes, each at `tone`.
tw::PictureDraft Blobs(uint32_t tone, uint32_t seed) {
  constexpr uint32_t kWidth = 1024, kHeight = 768;
  std::mt19937 random(seed);
  tw::PictureDraft draft{.width = kWidth, .height = kHeight, .palette = tw::MakePalette(seed)};
  // The ground has no key set, unlike the layers above it, whose 0 pixels are the key.
  draft.layers.push_back({.pixels = Canvas(kWidth, kHeight, 10).pixels});
  for (uint32_t layer = 0; layer < 4; ++layer) {
    Canvas canvas(kWidth, kHeight, 0);
    for (int shape = 0; shape < 60; ++shape) {
      // Each layer draws from its own 63 entries: 1 to 63 for layer 0, 193 to 255 for layer 3. The
      // 1 added keeps a shape off index 0, the key, and the highest sum still fits a byte.
      const auto colour = static_cast<uint8_t>(1 + Pick(random, 63) + 64 * layer);
      // The three draws happen in this order, as separate declarators do, so a seed gives the same
      // picture each time; reordering them changes the picture. The size is 8 to 67, and a shape
      // near an edge is cut off by Set.
      const int64_t x = Pick(random, kWidth), y = Pick(random, kHeight), size = 8 + Pick(random, 60);
      if (shape % 2 == 0) {
        canvas.Disc(x, y, size, colour);
      } else {
        canvas.Box(x, y, x + 2 * size, y + size, colour);
      }
    }
    draft.layers.push_back(
        {.key = 0, .tone = tone, .pixels = canvas.pixels, .pixelEncoding = tw::PixelEncoding::runLength});
  }
  return draft;
}

// Shapes in `colours` colours on the first of them.
tw::PictureDraft FewColours(uint32_t colours, uint32_t seed) {
  std::mt19937 random(seed);
  Canvas canvas(1024, 768, 0);
  for (int shape = 0; shape < 120; ++shape) {
    // Index 0 is both the ground and a possible shape colour, so some shapes cut holes in earlier
    // ones. With `colours` = 2 the draw is 0 or 1, and no index reaches `colours`.
    const auto colour = static_cast<uint8_t>(Pick(random, colours));
    const int64_t x = Pick(random, 1024), y = Pick(random, 768), size = 4 + Pick(random, 80);
    if (shape % 3 == 0) {
      canvas.Disc(x, y, size, colour);
    } else {
      canvas.Box(x, y, x + size, y + 3 + Pick(random, 40), colour);
    }
  }
  return OneLayer(canvas, tw::MakePalette(seed));
}

// Each pixel's colour from its place: `index(x, y)` over a smooth ramp.
tw::PictureDraft Gradient(const std::function<uint8_t(uint32_t, uint32_t)>& index) {
  Canvas canvas(1024, 768, 0);
  for (uint32_t y = 0; y < canvas.height; ++y) {
    // The function's result is the palette index itself; Set does the flip to bottom-up rows.
    for (uint32_t x = 0; x < canvas.width; ++x) canvas.Set(x, y, index(x, y));
  }
  return OneLayer(canvas, SmoothPalette());
}

// The name is printed and also forms the key under which Rounds files the times, so two drawings
// must not share one. The picture holds the bytes of a whole .trn file.
struct Drawing {
  std::string name;
  Bytes picture;
};

// A drawing's position in this list is the number in its file names, and main relies on it when it
// reads the sizes back.
std::vector<Drawing> Drawings(const fs::path& samples) {
  std::vector<Drawing> drawings;
  for (const char* sample : {"sunset", "rings", "grey-ramp"}) {
    std::ifstream in(samples / (std::string(sample) + ".trn"), std::ios::binary);
    std::string name = "sample ";
    name += sample;
    // Stream buffer iterators take the bytes as they are, white space included; the empty braces
    // make the end iterator.
    drawings.push_back({name, Bytes(std::istreambuf_iterator<char>(in), {})});
  }
  const auto add = [&](const char* name, const tw::PictureDraft& draft) {
    drawings.push_back({name, tw::WritePicture(draft)});
  };
  add("blob layers", Blobs(16, 1));
  add("blob layers, half-toned", Blobs(8, 2));
  // 1024 columns divided by 4 give indices 0 to 255, in stripes 4 pixels wide.
  add("gradient across, 256 colours", Gradient([](uint32_t x, uint32_t) { return static_cast<uint8_t>(x / 4); }));
  // The integer division comes before the 5: y * 48 / 768 is 0 to 47, one step for 16 rows, and
  // the product is 0 to 235 in steps of 5. Multiplying by 5 first would give many more colours
  // than 48.
  add("gradient down, 48 colours",
      Gradient([](uint32_t, uint32_t y) { return static_cast<uint8_t>(y * 48 / 768 * 5); }));
  // The corner at (0, 0) is 640 from the centre, and 640 / 2.5 = 256 is one too many for a byte,
  // hence the cap at 255.
  add("radial gradient", Gradient([](uint32_t x, uint32_t y) {
        const double d = std::hypot(double(x) - 512, double(y) - 384);
        return static_cast<uint8_t>(std::min(255.0, d / 2.5));
      }));
  add("2 colours", FewColours(2, 3));
  add("3 colours", FewColours(3, 4));
  add("8 colours", FewColours(8, 5));
  add("16 colours", FewColours(16, 6));
  return drawings;
}

// --- Running programs ---

std::vector<size_t> Cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<size_t> cores;
  // Falls back to core 0, so that main can take cores[0] without a check.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return {0};
  // Goes up by core number, so "the first cores given" means the lowest-numbered ones.
  for (size_t k = 0; k < CPU_SETSIZE; ++k) {
    if (CPU_ISSET(k, &set)) cores.push_back(k);
  }
  return cores;
}

// Runs `args` pinned to `cores`, its output thrown away; its wall time in
// seconds, or a negative one when it failed.
double Run(const std::vector<std::string>& args, const std::vector<size_t>& cores) {
  // execvp wants writable char pointers, and argv points into these copies, so `all` must not be
  // changed once argv is filled.
  std::vector<std::string> all = args;
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Text still in the buffer would be copied into the child by fork and written a second time when
  // freopen flushes it.
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  // The affinity is set before the exec and survives it, so the program and its threads stay on
  // these cores. The parent's own affinity is untouched. The clock is already running, so this
  // set-up is part of the time.
  if (pid == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const size_t core : cores) CPU_SET(core, &set);
    // _exit skips the exit handlers and buffers inherited from the parent. 126 and 127 are not 0,
    // so the parent counts them as a failed run.
    if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    // Looks the program up in PATH when the name has no slash, as with "sh", and returns only when
    // it could not start it.
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// Takes a copy, so sorting leaves the caller's times in the order they were run. At least one
// value is needed. With 3 values it is the middle one, with 4 the mean of the second and third.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "1.23 s (1.20 to 1.31)"
std::string Spread(const std::vector<double>& values, double scale, const char* unit) {
  char text[96];
  // Both iterators are dereferenced below, so the values must not be empty.
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  std::snprintf(text, sizeof text, "%.3g %s (%.3g to %.3g %s)", Median(values) * scale, unit, *low * scale,
                *high * scale, unit);
  return text;
}

// Several commands timed in rounds, each round running every one once in a
// fresh random order.
class Rounds {
 public:
  // Times are filed by name: two commands added under one name would have their times pooled.
  void Add(const std::string& name, std::vector<std::string> args, std::vector<size_t> cores) {
    commands_.push_back({name, std::move(args), std::move(cores)});
  }
  // Stops at the first failing command and returns false, leaving the times incomplete; they are
  // for use only after true.
  bool RunAll(int rounds, std::mt19937& random) {
    std::vector<size_t> order(commands_.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    for (int round = 0; round < rounds; ++round) {
      // A new order each round keeps a drift in the machine's load from falling on the same
      // command every time.
      std::shuffle(order.begin(), order.end(), random);
      for (const size_t k : order) {
        const double seconds = Run(commands_[k].args, commands_[k].cores);
        if (seconds < 0) {
          std::fprintf(stderr, "conversion_benchmark: %s failed\n", commands_[k].name.c_str());
          return false;
        }
        times_[commands_[k].name].push_back(seconds);
      }
    }
    return true;
  }
  // An unknown name would add an empty list, which Median and Spread cannot take, so the name must
  // match one given to Add exactly.
  const std::vector<double>& Times(const std::string& name) { return times_[name]; }
  double MedianOf(const std::string& name) { return Median(times_[name]); }

 private:
  struct Command {
    std::string name;
    std::vector<std::string> args;
    std::vector<size_t> cores;
  };
  std::vector<Command> commands_;
  std::map<std::string, std::vector<double>> times_;
};

// The files of drawing `k`: dK.trn, dK.png, ...
std::string Stem(size_t k) {
  // Only the number goes into the path, which keeps the spaces and commas of drawing names out of
  // file names.
  std::string stem = "d";
  stem += std::to_string(k);
  return stem;
}

int Usage() {
  std::fprintf(stderr, "usage: conversion_benchmark [--rounds N] [--ora-cores N] [--baseline TRNCONV]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  size_t oraCores = 8;
  std::string baseline;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    // Each option takes a value, so a last argument standing alone is an error whatever it says.
    // This check is what makes argv[++k] valid below.
    if (k + 1 >= argc) return Usage();
    if (arg == "--rounds") {
      // atoi gives 0 for text that is no number, which becomes 1 here; Median needs that one
      // round.
      rounds = std::max(1, std::atoi(argv[++k]));
    } else if (arg == "--ora-cores") {
      // The limit is applied before the cast, as a negative number would turn into a huge size_t.
      oraCores = static_cast<size_t>(std::max(1, std::atoi(argv[++k])));
    } else if (arg == "--baseline") {
      baseline = argv[++k];
    } else {
      return Usage();
    }
  }
  // mkdtemp replaces the X's in place, so afterwards `pattern` holds the name of the directory it
  // made.
  std::string pattern = (fs::temp_directory_path() / "zidiz-conversion-bench.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path root = pattern;
  const std::vector<size_t> cores = Cores();
  const std::vector<size_t> one = {cores[0]};
  // With 8 cores asked for and 4 given, this takes the 4.
  const std::vector<size_t> several(cores.begin(), cores.begin() + static_cast<long>(std::min(oraCores, cores.size())));
  std::mt19937 random(26);
  std::printf("cores given: %zu; OpenRaster on %zu of them against 1; %d rounds in turns\n", cores.size(),
              several.size(), rounds);

  // --- PNG: trnconv against optipng -o2 of trnconv's own PNG ---
  const std::vector<Drawing> drawings = Drawings(SAMPLES_DIR);
  Rounds pngs;
  for (size_t k = 0; k < drawings.size(); ++k) {
    const fs::path in = root / (Stem(k) + ".trn");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before trnconv reads it.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(drawings[k].picture.data()),
               static_cast<std::streamsize>(drawings[k].picture.size()));
    const std::string png = (root / (Stem(k) + ".png")).string();
    // An untimed run that makes the PNG first: in the shuffled rounds optipng's turn may come
    // before trnconv's, and its copy needs the file to be there.
    if (Run({TRNCONV_PATH, in.string(), png}, one) < 0) return 1;
    // optipng rewrites its input: each run gets a fresh copy of trnconv's PNG
    // (the copy, 0.1 ms, is timed with it).
    const std::string optimised = (root / (Stem(k) + ".opt.png")).string();
    pngs.Add("trnconv " + drawings[k].name, {TRNCONV_PATH, in.string(), png}, one);
    // The word after the script becomes $0, so the PNG is $1 and the copy $2. With && a failed
    // copy fails the whole command instead of timing optipng on an old file.
    pngs.Add("optipng " + drawings[k].name,
             {"sh", "-c", "cp \"$1\" \"$2\" && optipng -quiet -o2 \"$2\"", "sh", png, optimised}, one);
    if (!baseline.empty()) {
      // Writes to a name of its own, so that it does not replace the PNG that optipng's copy is
      // taken from.
      pngs.Add("baseline " + drawings[k].name, {baseline, in.string(), png + ".baseline.png"}, one);
    }
  }
  if (!pngs.RunAll(rounds, random)) return 1;
  std::printf("\n%-32s %10s %10s %10s %7s %11s %11s %7s\n", "indexed PNG", "baseline", "trnconv", "optipng", "ratio",
              "trnconv ms", "optipng ms", "ratio");
  uintmax_t ours = 0, theirs = 0;
  double ourTime = 0, theirTime = 0, worst = 0;
  for (size_t k = 0; k < drawings.size(); ++k) {
    const std::string stem = (root / Stem(k)).string();
    const uintmax_t size = fs::file_size(stem + ".png");
    const uintmax_t optimised = fs::file_size(stem + ".opt.png");
    const uintmax_t before = baseline.empty() ? 0 : fs::file_size(stem + ".png.baseline.png");
    const double time = pngs.MedianOf("trnconv " + drawings[k].name);
    const double optipngTime = pngs.MedianOf("optipng " + drawings[k].name);
    // The overall ratio is one of sums, so large files weigh more, while `worst` looks at each
    // drawing alone. Sizes of 100 against 100 and 10 against 5 give 110 / 105 = 1.048 over all but
    // 2.0 at worst.
    ours += size;
    theirs += optimised;
    ourTime += time;
    theirTime += optipngTime;
    worst = std::max(worst, double(size) / double(optimised));
    std::printf("%-32s %10ju %10ju %10ju %7.3f %11.1f %11.1f %7.3f\n", drawings[k].name.c_str(), before, size,
                optimised, double(size) / double(optimised), time * 1e3, optipngTime * 1e3, time / optipngTime);
  }
  std::printf("%-32s %10s %10ju %10ju %7.3f %11.1f %11.1f %7.3f\n", "all", "", ours, theirs,
              double(ours) / double(theirs), ourTime * 1e3, theirTime * 1e3, ourTime / theirTime);
  std::printf("PNG size against optipng -o2: %.3f over all (target at most 1.05), %.3f at worst; "
              "time %.3f of optipng's (target at most 0.1)\n",
              double(ours) / double(theirs), worst, ourTime / theirTime);

  // --- The large picture: its PNG, and OpenRaster on several cores against one ---
  const std::string large = (root / "large.trn").string();
  if (Run({MAKESAMPLES_PATH, "--large", large}, one) < 0) return 1;
  Rounds big;
  const std::string out = (root / "large").string();
  // These names are repeated in `cases` and in the MedianOf calls below, and must be changed
  // together.
  big.Add("png, 1 core", {TRNCONV_PATH, large, out + ".png"}, one);
  big.Add("ora, 1 core", {TRNCONV_PATH, large, out + ".1.ora"}, one);
  // Differs from the 1-core command only in its cores and output file. No job count is passed: the
  // affinity set by Run is the only limit.
  big.Add("ora, several cores", {TRNCONV_PATH, large, out + ".n.ora"}, several);
  if (!baseline.empty()) {
    big.Add("baseline png, 1 core", {baseline, large, out + ".baseline.png"}, one);
    big.Add("baseline ora, 1 core", {baseline, large, out + ".baseline.ora"}, one);
  }
  if (!big.RunAll(rounds, random)) return 1;
  std::printf("\nmakesamples --large, medians (ranges) of %d rounds:\n", rounds);
  // Prints in this fixed order, whatever order the rounds ran in.
  std::vector<std::string> cases = {"png, 1 core", "ora, 1 core", "ora, several cores"};
  if (!baseline.empty()) cases.insert(cases.end(), {"baseline png, 1 core", "baseline ora, 1 core"});
  for (const std::string& name : cases) {
    std::printf("  %-22s %s\n", name.c_str(), Spread(big.Times(name), 1, "s").c_str());
  }
  // The 1-core time is on top, so more is better: 8 s against 2 s prints 4.00.
  std::printf("OpenRaster on %zu cores: %.2f x faster than on 1 (target at least 4)\n", several.size(),
              big.MedianOf("ora, 1 core") / big.MedianOf("ora, several cores"));
  if (!baseline.empty()) {
    // Here the baseline is underneath, so a figure below 1 means this trnconv is the faster one.
    std::printf("on 1 core against the baseline: OpenRaster %.3f of its time, PNG %.3f (target at most 1)\n",
                big.MedianOf("ora, 1 core") / big.MedianOf("baseline ora, 1 core"),
                big.MedianOf("png, 1 core") / big.MedianOf("baseline png, 1 core"));
  }
  std::printf("large PNG: %ju bytes", fs::file_size(out + ".png"));
  if (!baseline.empty()) std::printf(" (baseline %ju)", fs::file_size(out + ".baseline.png"));
  std::printf("\n");
  // Comes last because the sizes printed above are read from files in this directory.
  fs::remove_all(root);
  return 0;
}
