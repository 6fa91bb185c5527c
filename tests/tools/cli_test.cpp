// trnconv's command line as users of image tools expect it: the signature
// check, memory, signals, input as output, standard input and output, the
// options, batch conversion of trees and several pictures at once, and
// --info --json.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/tools/tool_support.h"
#include "zidiz_version.h"

namespace zidiz::tooltest {
namespace {

// Pixels that do not compress, so that writing a large PNG takes a while.
ByteVector Noise(size_t count, uint32_t seed) {
  // The bytes depend only on `count` and `seed`, so a picture built from them is the same on every
  // run.
  ByteVector pixels(count);
  for (uint8_t& pixel : pixels) {
    // The arithmetic is unsigned and wraps modulo 2^32, which C++ defines. Multiplier and
    // increment are both odd, so the lowest bit of the seed merely alternates between 0 and 1.
    seed = seed * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after very few steps,
    // and a repeating pattern would compress.
    pixel = static_cast<uint8_t>(seed >> 24);
  }
  return pixels;
}

// One layer of noise with a palette. The seed is fixed at 7, so two pictures of the same size are
// identical; only their file names tell them apart in the tests.
ByteVector NoisePicture(uint32_t width, uint32_t height) {
  tw::PictureDraft draft = Draft(width, height, tw::MakePalette(2));
  draft.layers.push_back(Layer(Noise(static_cast<size_t>(tw::PlaneSize(width, height)), 7)));
  return tw::WritePicture(draft);
}

// Every file under `root`, by its path relative to it, with its bytes.
std::map<std::string, ByteVector> Tree(const fs::path& root) {
  std::map<std::string, ByteVector> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Keys are relative, so trees under different roots compare equal when names and bytes agree.
    // Directories get no entry: an empty directory does not show up in such a comparison.
    if (entry.is_regular_file()) files[entry.path().lexically_relative(root).string()] = ReadBytes(entry.path());
  }
  return files;
}

// `from` must not be empty, since an empty string is found at every position and the loop would
// not end. After each replacement `k` moves past the inserted text, so a `to` that contains `from`
// is not replaced again: turning "a" into "aa" stops after one pass.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t k = 0; (k = text.find(from, k)) != std::string::npos; k += to.size()) text.replace(k, from.size(), to);
  return text;
}

// A memory limit for the tool, where limiting it works: AddressSanitizer
// reserves more address space than that to start at all.
#if defined(__SANITIZE_ADDRESS__)
constexpr rlim_t kMemoryLimit = 0;
#else
// 2^30 is 1073741824 bytes. The 3 GiB picture of the out-of-memory test cannot be held under it,
// while the small pictures beside it can.
constexpr rlim_t kMemoryLimit = rlim_t{1} << 30;
#endif

// The text runs print this after the file's name and a colon; the JSON runs give it alone as the
// value of "error".
const std::string kNoSignature = "not a Tarnelia picture (no TRN signature)";

// Each case starts from an emptied directory and runs every command on the same input, so the
// listing at the end shows all that the five runs left behind.
TEST_F(ToolTest, AFileWithoutTheSignatureIsRefusedByEveryCommand) {
  ByteVector lowered = tw::WritePicture(TwoLayers(4, 2, std::nullopt));
  // Only the first byte differs from a valid picture, so nothing but the signature check can be
  // the cause of the refusal.
  lowered[0] = 't';  // otherwise a picture the decoder reads
  const ByteVector png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  const struct {
    const char* name;
    ByteVector bytes;
  } cases[] = {{"a picture's bytes after a lower-case magic", lowered},
               {"a PNG", png},
               {"text", ByteVector{'h', 'e', 'l', 'l', 'o', '\n'}},
               {"two letters of the magic", ByteVector{'T', 'R'}},
               {"empty", ByteVector{}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work_);
    fs::create_directory(work_);
    const std::string in = Put("in.trn", c.bytes);
    // Two single conversions, a batch and the plain --info. The extension of the output must not
    // matter, as the input is refused first.
    const std::vector<std::vector<std::string>> commands = {
        {in, At("out.png")}, {in, At("out.bmp")}, {"-o", At("out"), in}, {"--info", in}};
    for (const auto& args : commands) {
      const Outcome run = Trnconv(args);
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(FirstLine(run.err), in + ": " + kNoSignature);
    }
    // With --json the failure is reported in an object on standard output, still with exit code 1.
    // The whole object is compared, so a further field such as a byte count would fail the test.
    const Outcome json = Trnconv({"--info", "--json", in});
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_EQ(nlohmann::json::parse(json.out), (nlohmann::json{{"file", in}, {"error", kNoSignature}}));
    // The batch run makes its output directory even though its only picture fails; out.png and
    // out.bmp must not have been created at all.
    EXPECT_EQ(Listing(work_), (std::set<std::string>{"in.trn", "out"}));
    EXPECT_TRUE(fs::is_empty(work_ / "out"));
  }
}

TEST_F(ToolTest, AnEndlessInputWithoutTheSignatureCostsOneSmallRead) {
  // Read whole, /dev/zero would fill the memory (here, where it can, a
  // gigabyte of it); its first bytes settle it.
  const Outcome run = Start(TRNCONV_PATH, {"/dev/zero", At("out.bmp")}, {.addressSpaceLimit = kMemoryLimit});
  EXPECT_EQ(run.exitCode, 1);
  // The complete error output is compared, so a second line, for instance about memory, would fail
  // the test too.
  EXPECT_EQ(run.err, "/dev/zero: " + kNoSignature + "\n");
}

TEST_F(ToolTest, RunningOutOfMemoryFailsOnePictureAndTheBatchGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's operator new aborts instead of throwing when memory runs out";
#else
  // A 3 GB picture (sparse: its header, then nothing) under a 1 GB limit.
  const ByteVector good = tw::WritePicture(TwoLayers(6, 3, tw::MakePalette(4)));
  const std::string big = Put("big.trn", good);
  constexpr uint64_t kBigSize = uint64_t{3} << 30;
  // Growing the file appends zeros without writing them. The front of the file stays a valid
  // picture, so the signature check passes and the tool goes on to read the rest.
  fs::resize_file(big, kBigSize);
  const std::string a = Put("a.trn", good);
  const std::string b = Put("b.trn", good);
  const Launching limited{.addressSpaceLimit = kMemoryLimit};
  // The expected message counts one byte more than the file holds: 3 << 30 is 3221225472, so it
  // must say 3221225473.
  const std::string outOfMemory = big + ": out of memory reading " + std::to_string(kBigSize + 1) + " bytes";

  // The big picture stands between two good ones, so the test sees that neither the picture before
  // it nor the one after it is lost when the allocation fails.
  const Outcome batch = Start(TRNCONV_PATH, {"-o", At("out"), "-j", "2", a, big, b}, limited);
  EXPECT_EQ(batch.exitCode, 1);
  EXPECT_EQ(Lines(batch.err), (std::vector<std::string>{outOfMemory, "trnconv: 1 of 3 pictures failed"}));
  EXPECT_EQ(Listing(work_ / "out"), (std::set<std::string>{"a.png", "b.png"}));
  const Decoded decoded = Decode(good);
  for (const char* name : {"a.png", "b.png"}) {
    const std::optional<Png> png = ReadPng(work_ / "out" / name);
    ASSERT_TRUE(png.has_value()) << name;
    ExpectPngOf(decoded, *png);
  }
  // A single conversion prints the same error but no summary line, and leaves no output file.
  const Outcome one = Start(TRNCONV_PATH, {big, At("big.bmp")}, limited);
  EXPECT_EQ(one.exitCode, 1);
  EXPECT_EQ(one.err, outOfMemory + "\n");
  EXPECT_FALSE(fs::exists(At("big.bmp")));
#endif
}

// How the tools write their outputs: as unnamed files, each named once it is
// complete; or, on a file system without unnamed files, under temporary names.
struct Writing {
  const char* name;
  // NAME=value entries handed to the launched tool; empty for the plain run.
  std::vector<std::string> environment;
  // Tells WritesIn which trace of a running write to look for, so it has to agree with what
  // `environment` makes the tool do.
  bool unnamed;
};
// The signal and replacement tests run all their cases once for each entry, since both ways of
// writing must give the same visible result.
const Writing kWritings[] = {
    {"unnamed files", {}, true},
    // AddressSanitizer otherwise refuses to run after a preloaded library.
    {"a file system without unnamed files",
     {"LD_PRELOAD=" NO_UNNAMED_FILES_PATH, "ASAN_OPTIONS=verify_asan_link_order=0"},
     false},
};

// Waits until `pid` writes an output in `directory`: with `unnamed`, until
// it holds an unnamed file there (which /proc shows as DIRECTORY/#INODE),
// otherwise until a file whose name starts with `prefix` is there.
bool WritesIn(pid_t pid, const fs::path& directory, bool unnamed, const std::string& prefix) {
  // The links under /proc show resolved paths. Without canonical(), a symbolic link anywhere in
  // the test directory's path would keep the prefix from ever matching.
  const std::string unnamedFile = fs::canonical(directory).string() + "/#";
  const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
  // Bounds the wait: if no write is seen within a minute the function returns false and the
  // caller's assertion fails instead of the test hanging. The steady clock is not moved by changes
  // to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    // With the error code, a directory that cannot be opened, such as the descriptors of a process
    // that has ended, gives an empty range rather than an exception, and the loop tries again
    // until the deadline.
    for (const auto& entry : fs::directory_iterator(unnamed ? descriptors : directory, error)) {
      if (unnamed) {
        std::error_code unread;
        // A descriptor may be closed between being listed and being read. The link then reads as
        // an empty path, which does not match, and the search goes on. rfind with position 0 tests
        // only the start of the string.
        if (fs::read_symlink(entry.path(), unread).string().rfind(unnamedFile, 0) == 0) return true;
      } else if (entry.path().filename().string().rfind(prefix, 0) == 0) {
        return true;
      }
    }
    // The pause is short against the time a large PNG takes to write, so the caller can still act
    // while the file is incomplete.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// Starts a conversion over an existing file, waits until the new output is being written, sends
// the signal and checks what is left in the directory. It does so for each way of writing.
TEST_F(ToolTest, ASignalDuringAWriteLeavesNoPartOfTheOutputAndKeepsTheEarlierFile) {
  // Uncompressible pixels: deflating them keeps the file being written for a while.
  Put("big.trn", NoisePicture(3000, 3000));
  Put("big2.trn", NoisePicture(3000, 3000));
  // In the case with two pictures only big.png has an earlier file, so a leftover big2.png, whole
  // or in part, would show up in the listing.
  const struct {
    const char* name;
    int signal;
    std::vector<std::string> args;
    fs::path outDir;
  } cases[] = {
      {"SIGINT, one picture", SIGINT, {At("big.trn"), At("out/big.png")}, work_ / "out"},
      {"SIGTERM, one picture", SIGTERM, {At("big.trn"), At("out/big.png")}, work_ / "out"},
      {"SIGINT, two at once", SIGINT, {"-j", "2", "-o", At("out"), At("big.trn"), At("big2.trn")}, work_ / "out"},
  };
  for (const Writing& writing : kWritings) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + writing.name);
      fs::remove_all(c.outDir);
      fs::create_directory(c.outDir);
      Put("out/big.png", ByteVector{'o', 'l', 'd'});
      const pid_t pid = Launch(TRNCONV_PATH, c.args, {.environment = writing.environment});
      // The signal may be sent only once a write is seen. Sent earlier, it could arrive before
      // there is any partial output, and the checks below would pass without testing anything.
      ASSERT_TRUE(WritesIn(pid, c.outDir, writing.unnamed, ".big.png.tmp-"));
      kill(pid, c.signal);
      const Outcome run = Finish(pid);
      // The exit code follows the shell's convention of 128 plus the signal number: 130 for SIGINT
      // (2) and 143 for SIGTERM (15). Finish has also waited for the process, so nothing is
      // writing any more when the directory is listed.
      EXPECT_EQ(run.exitCode, 128 + c.signal);
      EXPECT_EQ(Listing(c.outDir), std::set<std::string>{"big.png"});
      EXPECT_EQ(ReadText(c.outDir / "big.png"), "old");
    }
  }
}

// Converts over an existing file, singly and as a batch, and compares the result with a conversion
// that had no earlier file in its way.
TEST_F(ToolTest, AnOutputReplacesAnEarlierFileOfItsNameWhole) {
  const ByteVector picture = tw::WritePicture(TwoLayers(6, 3, tw::MakePalette(5)));
  const std::string in = Put("in.trn", picture);
  ASSERT_EQ(Trnconv({in, At("fresh.png")}).exitCode, 0);
  const ByteVector fresh = ReadBytes(At("fresh.png"));
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"one picture", {in, At("out/in.png")}},
      {"batch", {"-o", At("out"), in}},
  };
  for (const Writing& writing : kWritings) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + writing.name);
      fs::remove_all(At("out"));
      fs::create_directory(At("out"));
      Put("out/in.png", ByteVector{'o', 'l', 'd'});
      // The link is made before the run and shares the old file's inode, so it shows whether that
      // file was written into or a new one took over its name.
      fs::create_hard_link(At("out/in.png"), At("earlier.png"));
      const Outcome run = Start(TRNCONV_PATH, c.args, {.environment = writing.environment});
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(Listing(At("out")), std::set<std::string>{"in.png"});
      EXPECT_EQ(ReadBytes(At("out/in.png")), fresh);
      // Replaced, not written into: a link to the earlier file still holds it.
      EXPECT_EQ(ReadText(At("earlier.png")), "old");
      // The link has to go before the next case, because create_hard_link fails when the name is
      // already taken.
      fs::remove(At("earlier.png"));
    }
  }
}

// Reaches the input under several names and expects a refusal each time, with the bytes and the
// directory listing unchanged.
TEST_F(ToolTest, AnOutputThatIsTheInputIsRefused) {
  const ByteVector picture = tw::WritePicture(TwoLayers(5, 2, std::nullopt));
  const std::string in = Put("in.trn", picture);
  fs::create_hard_link(in, At("linked.png"));
  fs::create_symlink(in, At("symlinked.bmp"));
  const std::string png = Put("picture.png", picture);  // a picture named like an output
  // The string differs from `in` but leads to the same file, so comparing the two names as text
  // would not notice it.
  const std::string dotted = (work_ / "." / "in.trn").string();
  // The first two cases need --format because a name ending in .trn does not tell the output type.
  // In the batch case the output is named after the input, and picture.png becomes picture.png in
  // the same directory.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string in;
    std::string out;
  } cases[] = {
      {"the same name", {"--format", "bmp", in, in}, in, in},
      {"another way to the name", {"--format", "png", in, dotted}, in, dotted},
      {"a hard link", {in, At("linked.png")}, in, At("linked.png")},
      {"a symbolic link", {in, At("symlinked.bmp")}, in, At("symlinked.bmp")},
      {"batch into the picture's directory", {"-o", work_.string(), png}, png, (work_ / "picture.png").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Trnconv(c.args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(FirstLine(run.err), c.in + ": not converted: the output " + c.out + " is the picture itself");
    // Both pictures are read back in full: a refusal that came only after opening the output for
    // writing would already have emptied the file.
    EXPECT_EQ(ReadBytes(in), picture);
    EXPECT_EQ(ReadBytes(png), picture);
    EXPECT_EQ(Listing(work_), (std::set<std::string>{"in.trn", "linked.png", "symlinked.bmp", "picture.png"}));
  }
}

// The two ordinary conversions at the start supply the expected bytes; every case with a dash must
// reproduce one of them exactly.
TEST_F(ToolTest, DashIsStandardInputAndStandardOutput) {
  const std::string in = Put("in.trn", tw::WritePicture(TwoLayers(7, 5, tw::MakePalette(3))));
  ASSERT_EQ(Trnconv({in, At("file.png")}).exitCode, 0);
  ASSERT_EQ(Trnconv({in, At("file.bmp")}).exitCode, 0);
  const struct {
    std::vector<std::string> args;
    bool fromStandardInput;
    const char* expected;      // the file whose bytes standard output or written.* must hold
    const char* written;       // the file written, or none (standard output)
  } cases[] = {
      {{"-", At("written.png")}, true, "file.png", "written.png"},
      {{"-", At("written.bmp")}, true, "file.bmp", "written.bmp"},
      {{in, "-", "--format", "png"}, false, "file.png", nullptr},
      {{"--format", "bmp", in, "-"}, false, "file.bmp", nullptr},
      {{"--format", "bmp", "-", "-"}, true, "file.bmp", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    // When the picture is a named file, standard input is /dev/null, so a run that wrongly read
    // from there would find an empty input and fail.
    const Outcome run = Start(TRNCONV_PATH, c.args, {.input = c.fromStandardInput ? in : "/dev/null"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string expected = ReadText(At(c.expected));
    if (c.written != nullptr) {
      // Standard output carries either the picture or nothing. Any message printed there would
      // damage a picture sent to another program.
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(ReadText(At(c.written)), expected);
      fs::remove(At(c.written));
    } else {
      EXPECT_EQ(run.out, expected);
    }
  }
  EXPECT_EQ(Listing(work_), (std::set<std::string>{"in.trn", "file.png", "file.bmp"}));
  // A picture read from standard input is named "-" in its errors.
  const Outcome refused = Start(TRNCONV_PATH, {"-", At("x.png")}, {.input = At("file.png")});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "-: " + kNoSignature + "\n");
}

// Runs the same names with and without "--": without it a leading dash makes a name an option,
// after it the same word is a file.
TEST_F(ToolTest, DoubleDashEndsTheOptions) {
  const ByteVector picture = tw::WritePicture(TwoLayers(4, 3, std::nullopt));
  Put("-q.trn", picture);
  // The tool is started inside the directory so that bare names beginning with a dash reach the
  // command line. With a directory in front they would no longer look like options.
  const Launching here{.directory = work_.string()};
  const Outcome option = Start(TRNCONV_PATH, {"-q.trn", "-q.png"}, here);
  // Exit code 2 marks a mistake in the command line, as against 1 for pictures that could not be
  // converted.
  EXPECT_EQ(option.exitCode, 2);
  EXPECT_EQ(FirstLine(option.err), "trnconv: unknown option -q.trn");
  const Outcome names = Start(TRNCONV_PATH, {"--", "-q.trn", "-q.png"}, here);
  EXPECT_EQ(names.exitCode, 0) << names.err;
  const std::optional<Png> png = ReadPng(At("-q.png"));
  ASSERT_TRUE(png.has_value());
  ExpectPngOf(Decode(picture), *png);
  // -o stands before "--" and still counts as an option. The line printed for the picture repeats
  // the paths as they were given, relative ones included.
  const Outcome batch = Start(TRNCONV_PATH, {"-o", "out", "--", "-q.trn"}, here);
  EXPECT_EQ(batch.exitCode, 0) << batch.err;
  EXPECT_EQ(batch.out, "-q.trn -> out/-q.png\n");
}

TEST_F(ToolTest, OptionValuesMayBeJoinedToTheirOptions) {
  const std::string in = Put("in.trn", tw::WritePicture(TwoLayers(5, 3, std::nullopt)));
  const Launching here{.directory = work_.string()};
  // The first pair writes to standard output and makes no file, so both byte vectors stay empty
  // and the pictures are compared through `out`. The second pair writes out/in.bmp and is compared
  // through the file as well as the printed line.
  const struct {
    std::vector<std::string> apart;
    std::vector<std::string> joined;
  } cases[] = {
      {{"--format", "bmp", "in.trn", "-"}, {"--format=bmp", "in.trn", "-"}},
      {{"-o", "out", "-j", "3", "--format", "bmp", "in.trn"}, {"-oout", "-j3", "--format=bmp", "in.trn"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.joined[0]);
    const Outcome apart = Start(TRNCONV_PATH, c.apart, here);
    // Read before the second run, which uses the same output name. The names must be the same
    // because the printed lines are compared too, and removing the directory in between makes the
    // second run write its own file.
    const ByteVector written = fs::exists(At("out/in.bmp")) ? ReadBytes(At("out/in.bmp")) : ByteVector{};
    fs::remove_all(At("out"));
    const Outcome joined = Start(TRNCONV_PATH, c.joined, here);
    EXPECT_EQ(apart.exitCode, 0) << apart.err;
    EXPECT_EQ(joined.exitCode, 0) << joined.err;
    EXPECT_EQ(joined.out, apart.out);
    // Guards against two runs that agree only because neither printed anything.
    EXPECT_FALSE(joined.out.empty());
    EXPECT_EQ(fs::exists(At("out/in.bmp")) ? ReadBytes(At("out/in.bmp")) : ByteVector{}, written);
    fs::remove_all(At("out"));
  }
}

TEST_F(ToolTest, UsageErrorsOfTheNewOptionsSayWhatIsWrong) {
  const std::string in = Put("in.trn", tw::WritePicture(TwoLayers(4, 4, std::nullopt)));
  const std::string several = "give -o DIR to convert several pictures";
  const std::string infoConvertsNothing =
      "--info converts nothing: it takes no -o, -r, -j, --format, --exact-tones, --keep-palette, --skip-existing or "
      "--repeat";
  // 0 and 257 lie just outside the accepted range of -j. The joined forms must give the same
  // complaints as the separate ones, quoting only the value: --format=gif is reported as 'gif'.
  // --json takes no value, and -qv is not split into single letters, so both count as unknown
  // options.
  const struct {
    std::vector<std::string> args;
    std::string complaint;
    std::string hint;  // the line after it, if any
  } cases[] = {
      {{in, At("a.png"), At("b.png")}, "give one picture and one output file", several},
      {{in, At("b.trn")}, At("b.trn") + ": unknown output type (the name must end in .png, .bmp or .ora)", several},
      {{in, "-"}, "writing to standard output needs --format png|bmp|ora", ""},
      {{"--format", "gif", in, At("a.png")}, "--format takes one of png|bmp|ora, not 'gif'", ""},
      {{"--format", "bmp", in, At("a.png")}, At("a.png") + ": the name says png but --format says bmp", ""},
      {{"-j", "0", "-o", At("out"), in}, "-j takes a count from 1 to 256, not '0'", ""},
      {{"-j", "257", "-o", At("out"), in}, "-j takes a count from 1 to 256, not '257'", ""},
      {{"-r", in, At("a.png")}, "-r, -j and --skip-existing go with -o DIR", ""},
      {{"--skip-existing", in, At("a.png")}, "-r, -j and --skip-existing go with -o DIR", ""},
      {{"--json", in}, "--json goes with --info", ""},
      {{"--info", "-o", At("out"), in}, infoConvertsNothing, ""},
      {{"--info", "--exact-tones", in}, infoConvertsNothing, ""},
      {{"--info", "--skip-existing", in}, infoConvertsNothing, ""},
      {{"--info", "--keep-palette", in}, infoConvertsNothing, ""},
      {{"--keep-palette", in, At("a.bmp")}, "--keep-palette is for PNG output (OUT.png, --format png)", ""},
      {{"--keep-palette", "-o", At("out"), "--format", "ora", in}, "--keep-palette is for PNG output (OUT.png, --format png)", ""},
      {{"--repeat", "2", "-o", At("out"), in}, "--repeat times one picture: it takes no -o", ""},
      {{"--repeat", "2", "--format", "png", in, "-"}, "--repeat prints its time on standard output: give a file", ""},
      {{"--format=gif", in, At("a.png")}, "--format takes one of png|bmp|ora, not 'gif'", ""},
      {{"-j0", "-o", At("out"), in}, "-j takes a count from 1 to 256, not '0'", ""},
      {{"--json=yes", "--info", in}, "unknown option --json=yes", ""},
      {{"-qv", "-o", At("out"), in}, "unknown option -qv", ""},
  };
  // ExpectUsageError runs the tool and checks its complaint, so the table needs to hold only the
  // arguments and the text.
  for (const auto& c : cases) ExpectUsageError(TRNCONV_PATH, "trnconv", c.args, c.complaint, c.hint);
}

TEST_F(ToolTest, VersionAndHelpGoToStandardOutput) {
  // Put after the tool's name, this gives the whole output of --version: the name, one space, the
  // version and a newline.
  const std::string version = std::string(" ") + ZIDIZ_VERSION + "\n";
  const struct {
    const char* program;
    const char* name;
    const char* usage;
  } tools[] = {{TRNCONV_PATH, "trnconv", "usage: trnconv "},
               {BMP2PNG_PATH, "bmp2png", "usage: bmp2png "},
               {MAKESAMPLES_PATH, "makesamples", "usage: makesamples "},
               {TRNTHUMB_PATH, "trnthumb", "usage: trnthumb "}};
  for (const auto& tool : tools) {
    SCOPED_TRACE(tool.name);
    const Outcome shown = Start(tool.program, {"--version"});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_EQ(shown.out, tool.name + version);
    for (const char* help : {"-h", "--help"}) {
      const Outcome helped = Start(tool.program, {help});
      EXPECT_EQ(helped.exitCode, 0);
      // Only the start of the help is fixed, so the rest of the text can change without touching
      // this test.
      EXPECT_EQ(helped.out.rfind(tool.usage, 0), 0u) << helped.out;
      EXPECT_EQ(helped.err, "");
    }
  }
}

TEST_F(ToolTest, EveryToolsUsageErrorsTakeOneStyle) {
  const std::string in = Put("in.trn", tw::WritePicture(TwoLayers(4, 4, std::nullopt)));
  const std::string thumbnail = At("thumbnail.png");
  const std::string sizeRange = "-s takes a size in pixels from 1 to 65535";
  const std::string thumbnailOperands = "give -s SIZE, one picture and one output file";
  // The sizes try both edges, 0 and 65536. " 8" and "8x" are there because strtol and its like
  // would skip the space or stop at the x and take both for 8. The word after -s is its value even
  // when it begins with a dash, so "-8" is a bad size and not an unknown option.
  const struct {
    const char* program;
    const char* name;
    std::vector<std::string> args;
    std::string complaint;
  } cases[] = {
      {TRNTHUMB_PATH, "trnthumb", {in, thumbnail}, thumbnailOperands},
      {TRNTHUMB_PATH, "trnthumb", {"-s", "8", in}, thumbnailOperands},
      {TRNTHUMB_PATH, "trnthumb", {"-s", "8", in, thumbnail, At("more.png")}, thumbnailOperands},
      {TRNTHUMB_PATH, "trnthumb", {"-s", "0", in, thumbnail}, sizeRange + ", not '0'"},
      {TRNTHUMB_PATH, "trnthumb", {"-s", "65536", in, thumbnail}, sizeRange + ", not '65536'"},
      {TRNTHUMB_PATH, "trnthumb", {"-s", "-8", in, thumbnail}, sizeRange + ", not '-8'"},
      {TRNTHUMB_PATH, "trnthumb", {"-s", " 8", in, thumbnail}, sizeRange + ", not ' 8'"},
      {TRNTHUMB_PATH, "trnthumb", {"-s8x", in, thumbnail}, sizeRange + ", not '8x'"},
      {TRNTHUMB_PATH, "trnthumb", {in, thumbnail, "-s"}, "-s needs a size in pixels from 1 to 65535"},
      {TRNTHUMB_PATH, "trnthumb", {"-t", "8", in, thumbnail}, "unknown option -t"},
      {BMP2PNG_PATH, "bmp2png", {}, "give one bitmap and one output file"},
      {BMP2PNG_PATH, "bmp2png", {in, At("a.png"), At("b.png")}, "give one bitmap and one output file"},
      {BMP2PNG_PATH, "bmp2png", {"--quiet", in, At("a.png")}, "unknown option --quiet"},
      {MAKESAMPLES_PATH, "makesamples", {}, "give one directory"},
      {MAKESAMPLES_PATH, "makesamples", {At("a"), At("b")}, "give one directory"},
      {MAKESAMPLES_PATH, "makesamples", {"--large"}, "--large needs a file"},
      {MAKESAMPLES_PATH, "makesamples", {"--large", At("large.trn"), At("a")},
       "--large writes one file: give no directory"},
      {MAKESAMPLES_PATH, "makesamples", {"-x", At("a")}, "unknown option -x"},
  };
  for (const auto& c : cases) ExpectUsageError(c.program, c.name, c.args, c.complaint);
  // Options stand anywhere, their values apart or joined, as in trnconv.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-s", "2", in, thumbnail},
                                               std::vector<std::string>{in, "-s2", thumbnail},
                                               std::vector<std::string>{in, thumbnail, "-s", "2"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const Outcome run = Start(TRNTHUMB_PATH, args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::optional<Png> png = ReadPng(thumbnail);
    ASSERT_TRUE(png.has_value());
    // The picture is 4 pixels wide, so a width of 2 shows that the size given with -s was used.
    EXPECT_EQ(png->width, 2u);
    // Removed so that the next order of arguments has to write the thumbnail itself and cannot
    // pass on this one.
    fs::remove(thumbnail);
  }
}

// A tree of pictures to convert: the samples, pictures of many sizes, a bad
// one, a file without the signature, a text file and an empty directory.
struct PictureTree {
  std::map<std::string, ByteVector> pictures;  // relative path -> bytes, the good ones
  std::vector<std::string> bad;                // relative paths
};

// Fills `tree` first and writes the good files from it, so the returned map holds exactly the
// bytes on disk. The caller can work out every expected output name from the keys.
PictureTree WriteTree(const fs::path& root, int generated) {
  PictureTree tree;
  for (const char* sample : {"sunset.trn", "rings.trn", "grey-ramp.trn"}) {
    tree.pictures[std::string("samples/") + sample] = ReadBytes(fs::path(SAMPLES_DIR) / sample);
  }
  for (int k = 0; k < generated; ++k) {
    // Widths run from 1 to 61 and heights from 1 to 37. For k = 9 the width is 1 + 63 % 61 = 3 and
    // the height 1 + 45 % 37 = 9.
    const uint32_t width = 1 + static_cast<uint32_t>(k * 7 % 61);
    const uint32_t height = 1 + static_cast<uint32_t>(k * 5 % 37);
    // Every fourth name ends in .TRN, so the search through the tree must accept upper case: k = 4
    // gives generated/1/p4.TRN. The number in the name is different for each k, so no two pictures
    // lead to the same output name.
    const std::string name = "generated/" + std::to_string(k % 3) + "/p" + std::to_string(k) + (k % 4 ? ".trn" : ".TRN");
    std::optional<ByteVector> palette;
    // Odd numbers get a palette of their own and even ones none, so a batch mixes both kinds.
    if (k % 2 != 0) palette = tw::MakePalette(static_cast<uint32_t>(k));
    tree.pictures[name] = tw::WritePicture(TwoLayers(width, height, palette));
  }
  ByteVector cut = tw::WritePicture(TwoLayers(9, 9, std::nullopt));
  // The signature and the start of the picture stay intact, so this file passes the first check
  // and fails later, unlike text.trn.
  cut.resize(cut.size() - 5);
  for (const auto& [name, bytes] : tree.pictures) {
    fs::create_directories((root / name).parent_path());
    WriteBytes(root / name, bytes);
  }
  WriteBytes(root / "generated/cut.trn", cut);
  WriteBytes(root / "generated/1/text.trn", ByteVector{'n', 'o'});
  // Neither this file nor the empty directory may leave a trace in a batch: the text file is not
  // counted as a picture, not even as a failed one.
  WriteBytes(root / "generated/notes.txt", ByteVector{'n', 'o'});
  fs::create_directories(root / "generated/empty");
  // The order matters. The batch test matches this list line by line with the errors, which come
  // in order of path: "generated/1/" sorts before "generated/cut".
  tree.bad = {"generated/1/text.trn", "generated/cut.trn"};
  return tree;
}

std::string OutputOf(const std::string& picture, const char* extension) {
  return fs::path(picture).replace_extension(extension).string();
}

// Converts the tree in both formats, compares the set of output names, and then checks each file
// against a single conversion of the same picture.
TEST_F(ToolTest, RecursiveBatchKeepsTheTreeUnderTheDirectory) {
  const PictureTree tree = WriteTree(work_ / "in", 12);
  for (const char* format : {"png", "bmp"}) {
    SCOPED_TRACE(format);
    // The outputs go outside the input tree, so they cannot be taken for inputs or mix with its
    // files.
    const fs::path out = dir_ / (std::string("out-") + format);
    const Outcome run = Trnconv({"-o", out.string(), "-r", "--format", format, At("in")});
    // Two pictures in the tree are bad, so the batch ends with 1 although all the others must be
    // converted.
    EXPECT_EQ(run.exitCode, 1);
    std::set<std::string> expected;
    for (const auto& [name, bytes] : tree.pictures) expected.insert(OutputOf(name, format));
    const std::map<std::string, ByteVector> written = Tree(out);
    std::set<std::string> names;
    for (const auto& [name, bytes] : written) names.insert(name);
    EXPECT_EQ(names, expected);
    for (const auto& [name, bytes] : tree.pictures) {
      SCOPED_TRACE(name);
      // One scratch name is used again for each picture; the assertion on the exit code makes sure
      // it holds the current one before it is compared.
      const std::string single = (dir_ / (std::string("single.") + format)).string();
      ASSERT_EQ(Trnconv({At("in/" + name), single}).exitCode, 0);
      EXPECT_EQ(written.at(OutputOf(name, format)), ReadBytes(single));
    }
    std::vector<std::string> failures;
    for (const std::string& bad : tree.bad) failures.push_back(At("in/" + bad));
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), failures.size() + 1);
    // Only the path at the start of each line is checked, as the two bad files fail for different
    // reasons.
    for (size_t k = 0; k < failures.size(); ++k) EXPECT_EQ(lines[k].rfind(failures[k] + ": ", 0), 0u) << lines[k];
    // The total counts the good pictures and the two bad ones: 12 generated, 3 samples and 2 bad
    // make "2 of 17".
    EXPECT_EQ(lines.back(), "trnconv: 2 of " + std::to_string(tree.pictures.size() + 2) + " pictures failed");
  }
  // Without -r a directory among the inputs is an error of its own and is not searched.
  const Outcome flat = Trnconv({"-o", (dir_ / "flat").string(), At("in")});
  EXPECT_EQ(flat.exitCode, 1);
  EXPECT_EQ(FirstLine(flat.err), At("in") + ": not converted: a directory (give -r to convert the pictures in it)");
}

// Takes the run with one job as the standard; every other number of jobs must give the same files,
// the same lines in the same order and the same exit code.
TEST_F(ToolTest, SeveralPicturesAtOnceWriteWhatOneAtATimeWrites) {
  WriteTree(work_, 40);
  // Each run writes into a directory of its own, whose path appears in the printed lines. It is
  // replaced by OUT, since otherwise runs that did the same work would still differ in their text.
  const auto convert = [&](const std::string& name, std::vector<std::string> jobs) {
    std::vector<std::string> args = {"-o", (dir_ / name).string(), "-r"};
    args.insert(args.end(), jobs.begin(), jobs.end());
    args.push_back(work_.string());
    Outcome run = Trnconv(args);
    run.out = Replaced(run.out, (dir_ / name).string(), "OUT");
    run.err = Replaced(run.err, (dir_ / name).string(), "OUT");
    return run;
  };
  const Outcome one = convert("one", {"-j", "1"});
  EXPECT_EQ(one.exitCode, 1);
  // 40 generated pictures and 3 samples are converted, with one line each; the two bad files add
  // nothing here.
  EXPECT_EQ(Lines(one.out).size(), 43u);
  const std::map<std::string, ByteVector> expected = Tree(dir_ / "one");
  EXPECT_EQ(expected.size(), 43u);
  // The empty list leaves -j out and so tests the default. 100 jobs are more than the 45 files
  // named as pictures, so some have nothing to do.
  const struct {
    const char* name;
    std::vector<std::string> jobs;
  } cases[] = {{"eight", {"-j", "8"}}, {"as many as cores", {}}, {"more than pictures", {"-j", "100"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome many = convert(c.name, c.jobs);
    EXPECT_EQ(many.exitCode, one.exitCode);
    // Pictures may finish in any order when several run at once, but their lines must still come
    // out in the order of the single-job run.
    EXPECT_EQ(many.out, one.out);
    EXPECT_EQ(many.err, one.err);
    EXPECT_EQ(Tree(dir_ / c.name), expected);
    // Each file gets the mode of a plain create, also when made beside others.
    const mode_t mask = umask(0);
    // umask can be read only by setting it, so the old value is put back at once; it holds for the
    // whole test process and for the files made later.
    umask(mask);
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / c.name)) {
      struct stat status {};
      ASSERT_EQ(stat(entry.path().c_str(), &status), 0);
      if (S_ISREG(status.st_mode)) {
        // With a mask of 022 this expects 0644. A file made by mkstemp and then renamed would have
        // 0600 instead.
        EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask) << entry.path();
      }
    }
  }
}

TEST_F(ToolTest, QuietBatchPrintsOnlyTheErrors) {
  const std::string good = Put("good.trn", tw::WritePicture(TwoLayers(4, 4, std::nullopt)));
  const std::string bad = Put("bad.trn", ByteVector{'n', 'o'});
  const Outcome loud = Trnconv({"-o", At("loud"), good, bad});
  // The two runs write to different directories, but the errors name only the input, so they can
  // be compared without replacing any paths.
  const Outcome quiet = Trnconv({"-q", "-o", At("quiet"), good, bad});
  EXPECT_EQ(loud.out, good + " -> " + At("loud/good.png") + "\n");
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, loud.err);
  // The error of the picture comes first and the summary last; -q leaves out neither.
  EXPECT_EQ(quiet.err, bad + ": " + kNoSignature + "\ntrnconv: 1 of 2 pictures failed\n");
  EXPECT_EQ(quiet.exitCode, 1);
  EXPECT_TRUE(fs::exists(At("quiet/good.png")));
}

// A rerun with --skip-existing converts only the pictures whose outputs are
// missing, leaves the others' files as they are (even one that is not what
// trnconv would write), and prints lines for what it converts alone.
TEST_F(ToolTest, SkipExistingConvertsOnlyWhatIsMissing) {
  const ByteVector picture = tw::WritePicture(TwoLayers(6, 5, tw::MakePalette(3)));
  // Three inputs hold the same bytes, so any finished output can serve as the expected content of
  // another.
  const std::vector<std::string> inputs = {Put("a.trn", picture), Put("b.trn", picture), Put("c.trn", picture),
                                           Put("bad.trn", ByteVector{'n', 'o'})};
  std::vector<std::string> args = {"-o", At("out"), "--skip-existing", "-j", "2"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  fs::create_directory(work_ / "out");
  // The content is no PNG, so it would be noticed if the run converted b.trn after all.
  Put("out/b.png", ByteVector{'o', 'l', 'd'});
  const Outcome run = Trnconv(args);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{inputs[0] + " -> " + At("out/a.png"),
                                                      inputs[2] + " -> " + At("out/c.png")}));
  // The skipped picture still counts in the total: 4 inputs, of which one fails, one is skipped
  // and two are converted.
  EXPECT_EQ(run.err, inputs[3] + ": " + kNoSignature + "\ntrnconv: 1 of 4 pictures failed\n");
  EXPECT_EQ(ReadBytes(At("out/b.png")), (ByteVector{'o', 'l', 'd'}));
  const ByteVector a = ReadBytes(At("out/a.png"));
  fs::remove(At("out/c.png"));
  // By now a.png exists too, so only c.trn, whose output was just removed, is converted. bad.trn
  // has no output to be skipped for and fails again.
  const Outcome again = Trnconv(args);
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.out, inputs[2] + " -> " + At("out/c.png") + "\n");
  EXPECT_EQ(ReadBytes(At("out/c.png")), a);
  EXPECT_EQ(Listing(work_ / "out"), (std::set<std::string>{"a.png", "b.png", "c.png"}));
}

// Only a regular file (or a link to one) at the output's name counts as a
// finished output; with anything else there the picture is converted, or
// fails, just as it does without --skip-existing.
TEST_F(ToolTest, SkipExistingKeepsOnlyRegularFiles) {
  const std::string in = Put("p.trn", tw::WritePicture(TwoLayers(6, 5, tw::MakePalette(3))));
  ASSERT_EQ(Trnconv({in, At("reference.png")}).exitCode, 0);
  const ByteVector png = ReadBytes(At("reference.png"));
  // This file lies beside the output directory, not in it, so clearing that directory between runs
  // leaves the link's target in place.
  Put("old.png", ByteVector{'o', 'l', 'd'});
  struct Case {
    const char* name;
    // Puts something at the output's name before trnconv runs. `work` is where the links point.
    // The lambdas capture nothing, which lets them convert to a plain function pointer.
    void (*make)(const fs::path& out, const fs::path& work);
    // Whether --skip-existing must take what `make` has put there for a finished output.
    bool kept;
  };
  const Case cases[] = {
      {"a directory", [](const fs::path& out, const fs::path&) { fs::create_directory(out); }, false},
      {"a dangling link", [](const fs::path& out, const fs::path& work) { fs::create_symlink(work / "target.png", out); },
       false},
      {"a FIFO", [](const fs::path& out, const fs::path&) { ASSERT_EQ(mkfifo(out.c_str(), 0600), 0); }, false},
      {"a link to a file", [](const fs::path& out, const fs::path& work) { fs::create_symlink(work / "old.png", out); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The run with the option, then without, each in a fresh directory; what
    // reached the output (a FIFO's bytes, a link's target) is read after each.
    std::vector<Outcome> runs;
    std::vector<ByteVector> written;
    // The order fixes the indices used below: 0 is the run with the option, 1 the run without it.
    for (const bool skip : {true, false}) {
      fs::remove_all(work_ / "out");
      // The first run may have created the dangling link's target. Left in place, it would turn
      // the link of the second run into a link to a file.
      fs::remove(work_ / "target.png");
      fs::create_directory(work_ / "out");
      const fs::path out = work_ / "out/p.png";
      c.make(out, work_);
      // Held open for reading, so that trnconv's open of a FIFO does not wait.
      const int fifo = open(out.c_str(), O_RDONLY | O_NONBLOCK);
      std::vector<std::string> args = {"-o", At("out"), in};
      if (skip) args.insert(args.begin(), "--skip-existing");
      runs.push_back(Trnconv(args));
      ByteVector got;
      // Both tests follow links, so a link counts as what it points to. If the output is a
      // directory or nothing is there, `got` stays empty.
      if (fs::is_fifo(out)) {
        uint8_t buffer[65536];
        // The reading starts only after trnconv has ended, so its output must fit into the FIFO's
        // buffer, which this tiny picture does. With the writer gone, read returns 0 once the
        // buffer is empty and the loop stops.
        for (ssize_t n; (n = read(fifo, buffer, sizeof buffer)) > 0;) got.insert(got.end(), buffer, buffer + n);
      } else if (fs::is_regular_file(out)) {
        got = ReadBytes(out);
      }
      if (fifo >= 0) close(fifo);
      written.push_back(got);
    }
    if (c.kept) {
      EXPECT_EQ(runs[0].exitCode, 0);
      EXPECT_EQ(runs[0].out, "");
      EXPECT_EQ(written[0], (ByteVector{'o', 'l', 'd'}));
      // The second run is not compared here: without the option the picture is converted, so the
      // two runs are meant to differ.
      continue;
    }
    EXPECT_EQ(runs[0].exitCode, runs[1].exitCode);
    EXPECT_EQ(runs[0].out, runs[1].out);
    EXPECT_EQ(runs[0].err, runs[1].err);
    EXPECT_EQ(written[0], written[1]);
    if (fs::is_directory(work_ / "out/p.png")) {
      EXPECT_EQ(runs[0].exitCode, 1);
      // A directory cannot be replaced by the output, so the picture fails with or without the
      // option, and the batch's summary follows.
      EXPECT_EQ(runs[0].err, At("out/p.png") + ": cannot write: Is a directory\ntrnconv: 1 of 1 pictures failed\n");
    } else {
      EXPECT_EQ(runs[0].exitCode, 0);
      EXPECT_EQ(runs[0].out, in + " -> " + At("out/p.png") + "\n");
      EXPECT_EQ(written[0], png);
    }
  }
}

// Runs trnconv with a terminal as its standard output and error; returns what the terminal got.
std::string OnATerminal(const std::vector<std::string>& args, int* exitCode) {
  // The child is started here and not through Start because it needs a terminal. Standard output
  // and error arrive as one stream, in the order they were written.
  std::vector<std::string> all{TRNCONV_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, which must not be changed or moved until execv
  // has run.
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int terminal = -1;
  // The child gets the new terminal as its standard input, output and error; the parent keeps the
  // other end in `terminal`.
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execv(TRNCONV_PATH, argv.data());
    // Reached only when execv fails. _exit ends the copy without running the test program's exit
    // handlers or flushing its buffers a second time; 127 is what a shell reports for a command it
    // cannot run.
    _exit(127);
  }
  EXPECT_GT(pid, 0);
  std::string shown;
  char buffer[4096];
  // On Linux the read fails with EIO once the child's side is closed, so an error is the normal
  // end here, and only an interrupted read is repeated. Reading has to come before waitpid, as a
  // child facing a full terminal buffer would block and never exit.
  for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR);) {
    if (got > 0) shown.append(buffer, static_cast<size_t>(got));
  }
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return shown;
}

TEST_F(ToolTest, AProgressLineOnlyOnATerminal) {
  std::vector<std::string> inputs;
  for (const char* name : {"p0.trn", "p1.trn", "p2.trn", "p3.trn", "p4.trn", "p5.trn"}) {
    // Six pictures that take some work, and a bad one after them, so that both counts in the
    // progress line can be used.
    inputs.push_back(Put(name, NoisePicture(300, 200)));
  }
  inputs.push_back(Put("bad.trn", ByteVector{'n', 'o'}));
  const auto args = [&](std::vector<std::string> options) {
    options.insert(options.end(), inputs.begin(), inputs.end());
    return options;
  };
  int exitCode = -1;
  const std::string shown = OnATerminal(args({"-o", At("tty"), "-j", "2"}), &exitCode);
  EXPECT_EQ(exitCode, 1);
  // The carriage return and the escape sequence ESC [ K go back to the start of the line and erase
  // it, which is how one line is rewritten in place.
  const size_t progress = shown.find("\r\x1b[Ktrnconv: ");
  ASSERT_NE(progress, std::string::npos) << shown;
  // The prefix is four characters long: the carriage return, ESC, [ and K. With it at position 10
  // and the next carriage return at 70, the text is the 56 characters from position 14.
  const std::string line = shown.substr(progress + 4, shown.find('\r', progress + 1) - progress - 4);
  size_t done = 0, failed = 0, total = 0;
  double rate = -1;
  ASSERT_EQ(std::sscanf(line.c_str(), "trnconv: %zu done, %zu failed, of %zu, %lf pictures/s", &done, &failed,
                        &total, &rate),
            4)
      << line;
  // How far the batch was when it drew its first line depends on timing, so only the bounds are
  // checked; 7 is six good pictures and the bad one.
  EXPECT_LE(done + failed, 7u);
  EXPECT_EQ(total, 7u);
  EXPECT_GE(rate, 0);
  // The line is taken away before the summary.
  EXPECT_NE(shown.find("\r\x1b[Ktrnconv: 1 of 7 pictures failed"), std::string::npos) << shown;

  const std::string quiet = OnATerminal(args({"-q", "-o", At("quiet"), "-j", "2"}), &exitCode);
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(quiet.find("done,"), std::string::npos) << quiet;
  // The same batch with its errors going to a pipe must contain no carriage return, so a saved log
  // stays readable.
  const Outcome piped = Trnconv(args({"-o", At("piped"), "-j", "2"}));
  EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;
  EXPECT_EQ(piped.err.find("done,"), std::string::npos) << piped.err;
}

TEST_F(ToolTest, APictureIsNotWrittenToATerminal) {
  const std::string in = Put("in.trn", tw::WritePicture(TwoLayers(4, 4, std::nullopt)));
  int exitCode = -1;
  const std::string shown = OnATerminal({"--format", "png", in, "-"}, &exitCode);
  EXPECT_EQ(exitCode, 2);
  // The terminal turns each newline into a carriage return and a newline, hence the \r\n in the
  // expected text.
  EXPECT_EQ(shown.rfind("trnconv: standard output is a terminal: send it to a file or a program\r\n", 0), 0u)
      << shown;
  // A PNG file has the letters PNG in its first bytes, so finding them would mean that picture
  // data had reached the terminal.
  EXPECT_EQ(shown.find("PNG"), std::string::npos);
}

// --- bmp2png and makesamples ---

TEST_F(ToolTest, Bmp2pngWritesAPngNameOrStandardOutputOnly) {
  const std::string in = Put("in.trn", tw::WritePicture(TwoLayers(6, 3, tw::MakePalette(6))));
  ASSERT_EQ(Trnconv({in, At("in.bmp")}).exitCode, 0);
  // The direct conversion is the standard: the way through the bitmap and bmp2png must give the
  // same PNG byte for byte.
  ASSERT_EQ(Trnconv({in, At("in.png")}).exitCode, 0);
  const std::string png = ReadText(At("in.png"));
  // The extension is compared without regard to case and must come last, so OUT.PNG is accepted
  // and out.png.tmp is not.
  const struct {
    const char* output;
    bool accepted;
  } cases[] = {{"out.png", true}, {"OUT.PNG", true}, {"-", true}, {"out.bmp", false}, {"out", false},
               {"out.png.tmp", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    // The dash must be passed bare; joined to the directory it would be an ordinary file name.
    const std::string out = std::string(c.output) == "-" ? "-" : At(c.output);
    if (!c.accepted) {
      ExpectUsageError(BMP2PNG_PATH, "bmp2png", {At("in.bmp"), out},
                       out + ": the output's name must end in .png (or be - for standard output)");
      continue;
    }
    const Outcome run = Bmp2png({At("in.bmp"), out});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(out == "-" ? run.out : ReadText(out), png);
    std::set<std::string> files = {"in.trn", "in.bmp", "in.png"};
    if (out != "-") files.insert(c.output);
    EXPECT_EQ(Listing(work_), files);
    if (out != "-") fs::remove(out);
  }
}

TEST_F(ToolTest, MakesamplesMakesTheDirectoryItWritesInto) {
  // Neither "new" nor "samples" exists yet, so the tool has to make both levels.
  const fs::path target = work_ / "new" / "samples";
  const Outcome run = Start(MAKESAMPLES_PATH, {target.string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Names and bytes must both match the stored samples, with no file more or less.
  EXPECT_EQ(Tree(target), Tree(SAMPLES_DIR));
  // sunset.trn was written as a file by the first run, so no directory can be made below it,
  // whatever the permissions.
  const Outcome blocked = Start(MAKESAMPLES_PATH, {(work_ / "new" / "samples" / "sunset.trn" / "x").string()});
  EXPECT_EQ(blocked.exitCode, 1);
  EXPECT_NE(blocked.err.find(": cannot make the directory: "), std::string::npos) << blocked.err;
}

// --info --json

const char* MaskName(const tw::LayerDraft& layer) {
  // The encoding is looked at only when there is a mask; a layer without one is "none" whatever
  // its maskEncoding says.
  if (!layer.maskBits) return "none";
  return layer.maskEncoding == tw::MaskEncoding::packed ? "packed" : "raw";
}

// `layersRead` is smaller than the draft's number of layers for a picture that is cut off, and
// must not be larger. "layer_count" is compared with the full number all the same, as the picture
// states it before its layers.
void ExpectJsonOfDraft(const nlohmann::json& object, const tw::PictureDraft& draft, size_t layersRead) {
  EXPECT_EQ(object.at("width"), draft.width);
  EXPECT_EQ(object.at("height"), draft.height);
  EXPECT_EQ(object.at("palette"), draft.palette.has_value());
  EXPECT_EQ(object.at("layer_count"), draft.layers.size());
  const nlohmann::json& layers = object.at("layers");
  // Stops this function before the loop if the sizes differ, so that no missing element is
  // accessed.
  ASSERT_EQ(layers.size(), layersRead);
  for (size_t k = 0; k < layersRead; ++k) {
    SCOPED_TRACE("layer " + std::to_string(k));
    const tw::LayerDraft& layer = draft.layers[k];
    EXPECT_EQ(layers[k].at("index"), k);
    EXPECT_EQ(layers[k].at("encoding"), layer.pixelEncoding == tw::PixelEncoding::runLength ? "run-length" : "raw");
    EXPECT_EQ(layers[k].at("key"), layer.key);
    EXPECT_EQ(layers[k].at("tone"), layer.tone);
    EXPECT_EQ(layers[k].at("mask"), MaskName(layer));
    EXPECT_EQ(layers[k].at("palette"), layer.palette.has_value());
  }
}

TEST_F(ToolTest, InfoJsonGivesEachPicturesFieldsOnALineOfItsOwn) {
  // The draft is made to cover the fields: its second layer has a raw mask and a palette of its
  // own, and the third a packed mask with its own key and tone.
  tw::PictureDraft many = TwoLayers(10, 6, tw::MakePalette(8));
  const uint64_t planeSize = tw::PlaneSize(10, 6);
  many.layers[1].maskBits = Varied(planeSize, 1);
  many.layers[1].palette = tw::MakePalette(3);
  tw::LayerDraft packed = Layer(Varied(planeSize, 5));
  packed.key = 300;
  packed.tone = 20;
  packed.maskBits = Varied(planeSize, 2);
  packed.maskEncoding = tw::MaskEncoding::packed;
  many.layers.push_back(packed);
  const tw::PictureDraft plain = TwoLayers(3, 1, std::nullopt);
  std::vector<tw::WrittenLayer> at;
  // `at` receives the position of each layer in the file, which the cut below needs.
  const ByteVector manyBytes = tw::WritePicture(many, &at);
  ByteVector cut = manyBytes;
  // Everything before the third layer's pixels is still there, but only four bytes of the pixels.
  // That layer must not be listed, which leaves 2 of 3.
  cut.resize(at[2].pixelStart + 4);  // into the third layer's plane

  const std::string first = Put("many.trn", manyBytes);
  const std::string second = Put("plain.trn", tw::WritePicture(plain));
  const std::string broken = Put("cut.trn", cut);
  const std::string notPicture = Put("text.trn", ByteVector{'h', 'i'});
  const Outcome run = Trnconv({"--info", "--json", first, second, broken, notPicture});
  EXPECT_EQ(run.exitCode, 1);
  // Even with two failing pictures nothing goes to standard error; only the exit code and the
  // "error" fields tell of them.
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = Lines(run.out);
  // One line for each input in the order given, failures included, so each line can be parsed by
  // itself.
  ASSERT_EQ(lines.size(), 4u);
  std::vector<nlohmann::json> objects;
  for (const std::string& line : lines) objects.push_back(nlohmann::json::parse(line));

  EXPECT_EQ(objects[0].at("file"), first);
  EXPECT_EQ(objects[0].at("bytes"), manyBytes.size());
  EXPECT_FALSE(objects[0].contains("error"));
  ExpectJsonOfDraft(objects[0], many, 3);
  EXPECT_EQ(objects[1].at("file"), second);
  ExpectJsonOfDraft(objects[1], plain, 2);
  // A failing picture: what could be read, and the error the conversion gives.
  EXPECT_EQ(objects[2].at("file"), broken);
  EXPECT_EQ(objects[2].at("bytes"), cut.size());
  ExpectJsonOfDraft(objects[2], many, 2);
  const Outcome converted = Trnconv({broken, At("cut.png")});
  // The JSON holds the bare message. Adding the name in front and a newline behind must give
  // exactly what a conversion of the same file prints.
  EXPECT_EQ(broken + ": " + objects[2].at("error").get<std::string>() + "\n", converted.err);
  // Without the signature there is nothing to read, so the object has neither a size nor any layer
  // fields.
  EXPECT_EQ(objects[3], (nlohmann::json{{"file", notPicture}, {"error", kNoSignature}}));
}

TEST_F(ToolTest, InfoJsonKeepsAFileNameThatIsNotUtf8) {
  // Latin-1 "cafe" with an acute e: JSON text must be UTF-8.
  const std::string in = Put("caf\xe9.trn", tw::WritePicture(TwoLayers(4, 2, std::nullopt)));
  const Outcome run = Trnconv({"--info", "--json", in});
  // A name that cannot be written as it is does not count as a failure; the picture is still read
  // and described.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const nlohmann::json object = nlohmann::json::parse(run.out);
  EXPECT_EQ(object.at("file"), At("caf\xef\xbf\xbd.trn"));  // the byte replaced by U+FFFD
  EXPECT_EQ(object.at("layer_count"), 2);
}

}  // namespace
}  // namespace zidiz::tooltest
