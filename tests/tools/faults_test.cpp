// The tools under signals, threads, special outputs and limits: what a
// hostile user or a harsh environment does to them.
#include <sys/sysmacros.h>

#include <chrono>
#include <random>
#include <thread>

#include "tests/tools/tool_support.h"

namespace zidiz::tooltest {
namespace {

using namespace std::chrono_literals;

// The hidden temporaries that outputs are written under where they cannot be unnamed files.
std::vector<std::string> Temporaries(const fs::path& root) {
  // The error_code overload turns a root that is missing into an end iterator, so the result is
  // then an empty list and not an exception. Advancing the iterator can still throw, so call this
  // after the tool's process has ended and nothing is renaming entries any more.
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
    const std::string name = entry.path().filename().string();
    // Only the last path component is searched: a directory with the mark in its name is listed
    // itself, but does not make the files inside it match.
    if (name.find(".tmp-") != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

// A file system without unnamed files: every output is written under a temporary first.
const std::vector<std::string> kNoUnnamedFiles = {"LD_PRELOAD=" NO_UNNAMED_FILES_PATH,
                                                  "ASAN_OPTIONS=verify_asan_link_order=0"};

// "p7.trn": built with +=, which g++ 12 does not warn about wrongly.
std::string Numbered(const char* prefix, size_t number, const char* suffix) {
  std::string name = prefix;
  name += std::to_string(number);
  name += suffix;
  return name;
}

// Waits until something is written in `directory`, at most ten seconds.
bool Writes(const fs::path& directory) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    // An iterator over a missing directory and one over an empty directory both equal the end
    // iterator, so the wait goes on until the tool has made the directory and put a first entry in
    // it. A temporary counts as an entry too.
    if (fs::directory_iterator(directory, error) != fs::directory_iterator()) return true;
    std::this_thread::sleep_for(100us);
  }
  return false;
}

// Adds to ToolTest the inputs of a large batch and the access that runs as another user need.
class FaultTest : public ToolTest {
 protected:
  // `count` small pictures in work_/in, the arguments that name them.
  std::vector<std::string> ManyPictures(int count) {
    fs::create_directories(work_ / "in");
    // The picture is encoded once and the same bytes go under each name, so the good outputs of a
    // batch must all be equal. ClosedStandardDescriptorsLeaveEveryOutputIntact relies on that when
    // it compares 150 files with one.
    const ByteVector picture = tw::WritePicture(TwoLayers(24, 16, tw::MakePalette(3)));
    std::vector<std::string> names;
    for (int k = 0; k < count; ++k) names.push_back(Put(Numbered("in/p", static_cast<size_t>(k), ".trn"), picture));
    return names;
  }
  // Lets an unprivileged run into the test's directories.
  void OpenToEveryone() {
    // A path can be followed only through directories that grant search permission, and the tool
    // must also be able to create its output directory here. Files and directories made later have
    // modes of their own, which a test has to open separately.
    fs::permissions(dir_, fs::perms::all);
    fs::permissions(work_, fs::perms::all);
  }
};

// Each round starts the batch afresh, waits for the first entry in the output directory and sends
// one signal after a random delay. A run that was cut short must report the signal in its exit
// code and leave no name with the temporary mark.
TEST_F(FaultTest, SignalsDuringABatchLeaveNoTemporary) {
  std::vector<std::string> args = {"-q", "-j", "8", "-o", At("out")};
  const std::vector<std::string> pictures = ManyPictures(300);
  args.insert(args.end(), pictures.begin(), pictures.end());
  // The fixed seed gives the same sequence of delays in every run of the test, though the moment
  // each one hits in the batch still varies with the machine.
  std::mt19937 random(7);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
  int interrupted = 0;
  for (int round = 0; round < 24; ++round) {
    // 24 rounds over four signals give each signal six tries.
    const int signal = signals[round % 4];
    SCOPED_TRACE(Numbered("round ", static_cast<size_t>(round), ", signal ") + std::to_string(signal));
    fs::remove_all(At("out"));
    // Without the preloaded library an unfinished output could be a file with no name, and
    // Temporaries would have nothing to find whatever the tool did.
    const pid_t pid = Launch(TRNCONV_PATH, args, {.environment = kNoUnnamedFiles});
    // At some moment once the batch writes: the whole of it takes tens of milliseconds.
    ASSERT_TRUE(Writes(At("out")));
    // The delay is 0 to 14999 microseconds, shorter than the batch, so that most signals arrive
    // while outputs are being written.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 15000));
    // The child has not been waited for yet, so its process number cannot have passed to another
    // process even if it has already ended.
    kill(pid, signal);
    const Outcome run = Finish(pid);
    if (run.exitCode == 0) continue;  // it was done before the signal came
    ++interrupted;
    // The exit code follows the shell's convention: SIGTERM, which is 15, gives 143.
    EXPECT_EQ(run.exitCode, 128 + signal) << run.err;
    EXPECT_EQ(Temporaries(At("out")), std::vector<std::string>{});
  }
  // Rounds that finished before their signal prove nothing, so at least half of the 24 must have
  // been interrupted for the test to count.
  EXPECT_GE(interrupted, 12);
}

TEST_F(FaultTest, ABatchIntoAClosedPipeLeavesNoTemporary) {
  // There is no -q here, unlike in the signal test: the progress lines on standard output are what
  // runs into the closed pipe.
  std::vector<std::string> args = {"-j", "8", "-o", At("out")};
  const std::vector<std::string> pictures = ManyPictures(300);
  args.insert(args.end(), pictures.begin(), pictures.end());
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(Numbered("round ", static_cast<size_t>(round), ""));
    fs::remove_all(At("out"));
    int ends[2];
    // With O_CLOEXEC the tool does not inherit the read end through exec. If it did, the pipe
    // would still have a reader after the close below, and writing to it would not fail.
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // The path names the write end, and /proc/self stands for whichever process opens it. It
    // therefore has to be opened by a process that holds this descriptor number.
    const std::string reader = "/proc/self/fd/" + std::to_string(ends[1]);
    const pid_t pid = Launch(TRNCONV_PATH, args, {.environment = kNoUnnamedFiles, .output = reader});
    // The test's own copy of the write end must go, or the loop below would never see the end of
    // the pipe if the tool stopped before writing a whole line.
    close(ends[1]);
    // As `| head -1` does: one line, then the reader is gone.
    char byte = 0;
    // Reading byte by byte takes nothing past the newline. The loop also ends when read returns 0
    // at the end of the pipe or -1 on an error.
    while (read(ends[0], &byte, 1) == 1 && byte != '\n') {
    }
    close(ends[0]);
    const Outcome run = Finish(pid);
    EXPECT_EQ(run.exitCode, 128 + SIGPIPE) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Temporaries(At("out")), std::vector<std::string>{});
  }
}

// What each tool writes for one small picture, and how it is asked to write it to OUT.
struct Writer {
  const char* name;
  const char* program;
  // A plain function pointer, so the lambdas in the table may not capture anything. Each is handed
  // both inputs and uses the one its program reads: the BMP for bmp2png, the TRN picture for the
  // other two.
  std::vector<std::string> (*args)(const std::string& in, const std::string& bmp, const std::string& out);
};
// The order matters to StandardOutputsOwnFileIsWrittenWhereItStands, which takes the first entry
// as trnconv.
const Writer kWriters[] = {
    {"trnconv", TRNCONV_PATH,
     [](const std::string& in, const std::string&, const std::string& out) {
       return std::vector<std::string>{"--format", "png", in, out};
     }},
    {"trnthumb", TRNTHUMB_PATH,
     [](const std::string& in, const std::string&, const std::string& out) {
       return std::vector<std::string>{"-s", "4", in, out};
     }},
    {"bmp2png", BMP2PNG_PATH,
     [](const std::string&, const std::string& bmp, const std::string& out) {
       return std::vector<std::string>{bmp, out};
     }},
};

// True when `pid` ends within `time`; otherwise it is killed.
bool EndsWithin(pid_t pid, std::chrono::milliseconds time) {
  const auto deadline = std::chrono::steady_clock::now() + time;
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the child runs. Once it gives the pid the child has been
  // reaped, so a caller must not wait for it again.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // This wait blocks, but not for long after SIGKILL, and keeps the killed child from staying
      // behind as a zombie.
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class OutputKindTest : public FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    in_ = Put("in.trn", tw::WritePicture(TwoLayers(9, 7, tw::MakePalette(4))));
    bmp_ = At("in.bmp");
    // The BMP is trnconv's own output, so bmp2png starts from the same picture as the others. A
    // fatal failure in SetUp keeps the test body from running.
    ASSERT_EQ(Trnconv({in_, bmp_}).exitCode, 0);
  }
  // What `writer` writes to a plain new file.
  ByteVector Expected(const Writer& writer) {
    const std::string out = At("expected.png");
    const Outcome run = Start(writer.program, writer.args(in_, bmp_, out));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ByteVector bytes = ReadBytes(out);
    // The reference is removed so that exact listings of the work directory do not have to allow
    // for it.
    fs::remove(out);
    return bytes;
  }
  std::string in_;
  std::string bmp_;
};

TEST_F(OutputKindTest, AFifoWithAReaderGetsTheWholeOutput) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    const ByteVector expected = Expected(writer);
    const std::string fifo = At("pipe.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // The reader, a process of its own, so that it can be stopped if nothing ever opens the FIFO.
    const std::string received = Put("received.png", {});
    // Opening a FIFO blocks until the other end is opened too, so the reader has to be running
    // before the tool starts. If the tool put a new file in the FIFO's place, cat would wait for a
    // writer that never comes.
    const pid_t reader = Launch("cat", {fifo}, {.output = received});
    const Outcome run = Start(writer.program, writer.args(in_, bmp_, fifo));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The received file is complete only once cat has ended, so this comes before the comparison.
    EXPECT_TRUE(EndsWithin(reader, 10s)) << "the reader was never given the output";
    EXPECT_EQ(ReadBytes(received), expected);
    fs::remove(received);
    EXPECT_TRUE(fs::is_fifo(fifo));
    fs::remove(fifo);
  }
}

TEST_F(OutputKindTest, ADeviceIsWrittenToAndStaysADevice) {
  // Nodes of our own for the null and full devices, never the system's.
  // Named as bmp2png wants its outputs named.
  const std::string null = At("null.png");
  const std::string full = At("full.png");
  // Making device nodes takes a privilege that many environments withhold. The || stops at the
  // first failure, so errno in the skip message belongs to the call that failed.
  if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 || mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
  }
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    const Outcome discarded = Start(writer.program, writer.args(in_, bmp_, null));
    EXPECT_EQ(discarded.exitCode, 0) << discarded.err;
    EXPECT_EQ(discarded.err, "");
    const Outcome refused = Start(writer.program, writer.args(in_, bmp_, full));
    EXPECT_EQ(refused.exitCode, 1);
    // rfind with position 0 can match only at the very start, so this tests that the message
    // begins with the output's name.
    EXPECT_EQ(refused.err.rfind(full + ": ", 0), 0u) << refused.err;
    EXPECT_NE(refused.err.find(std::strerror(ENOSPC)), std::string::npos) << refused.err;
    EXPECT_TRUE(fs::is_character_file(null));
    EXPECT_TRUE(fs::is_character_file(full));
    // The exact listing also shows that no temporary was left beside the devices.
    EXPECT_EQ(Listing(work_), (std::set<std::string>{"in.trn", "in.bmp", "null.png", "full.png"}));
  }
}

TEST_F(OutputKindTest, ASymlinkIsFollowedAndItsTargetReplaced) {
  fs::create_directories(work_ / "real" / "deeper");
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    const ByteVector expected = Expected(writer);
    // An existing target, through a relative link and a chain of two; and a link to a missing file.
    Put("real/deeper/target.png", ByteVector{'o', 'l', 'd'});
    fs::permissions(At("real/deeper/target.png"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("real/deeper/target.png", At("link.png"));
    // A relative link is resolved from its own directory: real/chain.png leads to
    // real/../link.png, and from there to real/deeper/target.png.
    fs::create_symlink("../link.png", At("real/chain.png"));
    fs::create_symlink("deeper/new.png", At("real/dangling.png"));
    const struct {
      std::string link;
      std::string target;
    } cases[] = {
        {At("link.png"), At("real/deeper/target.png")},
        {At("real/chain.png"), At("real/deeper/target.png")},
        {At("real/dangling.png"), At("real/deeper/new.png")},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.link);
      // The old content is put back before each case, so that the output of the case before cannot
      // pass for this one's.
      Put("real/deeper/target.png", ByteVector{'o', 'l', 'd'});
      const Outcome run = Start(writer.program, writer.args(in_, bmp_, c.link));
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_TRUE(fs::is_symlink(c.link));
      EXPECT_EQ(ReadBytes(c.target), expected);
    }
    // The replaced target keeps its permission bits.
    EXPECT_EQ(fs::status(At("real/deeper/target.png")).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Listing(At("real/deeper")), (std::set<std::string>{"target.png", "new.png"}));
    // Everything is taken down and the directories made again for the next writer, since
    // create_symlink fails where the name already exists.
    fs::remove(At("link.png"));
    fs::remove_all(At("real"));
    fs::create_directories(work_ / "real" / "deeper");
  }
}

TEST_F(OutputKindTest, AReplacedFileKeepsItsPermissionBits) {
  // The modes are 0600, 0744 and 0620. None is the 0644 that a new file gets under the common
  // umask 022, so a file put in place without copying the bits would show.
  const fs::perms modes[] = {fs::perms::owner_read | fs::perms::owner_write,
                             fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read,
                             fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write};
  for (const Writer& writer : kWriters) {
    for (const fs::perms mode : modes) {
      // Both ways of writing are covered, since an unnamed file and a temporary each have to be
      // given the old file's mode.
      for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(std::string(writer.name) + (unnamed ? ", unnamed files" : ", temporaries"));
        const std::string out = Put("out.png", ByteVector{'o', 'l', 'd'});
        fs::permissions(out, mode);
        const Outcome run = Start(writer.program, writer.args(in_, bmp_, out),
                                  {.environment = unnamed ? std::vector<std::string>{} : kNoUnnamedFiles});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(fs::status(out).permissions() & fs::perms::mask, mode);
        // Without this, a run that left the old file untouched would pass the check of its mode.
        EXPECT_NE(ReadBytes(out), (ByteVector{'o', 'l', 'd'}));
      }
    }
  }
}

TEST_F(OutputKindTest, StandardOutputsOwnFileIsWrittenWhereItStands) {
  // `trnconv IN /dev/stdout > FILE`: the shell's file gets the output, not a file put in its place.
  const ByteVector expected = Expected(kWriters[0]);
  const std::string shells = Put("shells.png", {});
  for (const std::string& out : {std::string("/dev/stdout"), std::string("/proc/self/fd/1"), shells}) {
    SCOPED_TRACE(out);
    // Emptied before each pass, so the bytes found afterwards were written by this run.
    fs::resize_file(shells, 0);
    const fs::file_status before = fs::status(shells);
    const Outcome run = Start(TRNCONV_PATH, {"--format", "png", in_, out}, {.output = shells});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadBytes(shells), expected);
    EXPECT_EQ(fs::status(shells).type(), before.type());
  }
}

TEST_F(FaultTest, ABatchUnderAProcessLimitConvertsEveryPicture) {
  OpenToEveryone();
  std::vector<std::string> args = {"-j", "16", "-q", "-o", At("out")};
  const std::vector<std::string> pictures = ManyPictures(40);
  args.insert(args.end(), pictures.begin(), pictures.end());
  // No thread at all can be started: the user has its one process already.
  // (LeakSanitizer's check at the end needs a thread of its own too.)
  const Outcome run =
      Start(TRNCONV_PATH, args, {.environment = {"ASAN_OPTIONS=detect_leaks=0"}, .unprivileged = true, .processLimit = 1});
  // Failing to start threads is not an error: the one worker left converts all 40 pictures, and a
  // single line tells of it even under -q.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
  EXPECT_EQ(run.err.rfind("trnconv: converting with 1 of 16 workers: ", 0), 0u) << run.err;
  EXPECT_EQ(Listing(At("out")).size(), pictures.size());
}

TEST_F(FaultTest, AnUnreadableDirectoryIsNamedAndTheRestConverted) {
  OpenToEveryone();
  const ByteVector picture = tw::WritePicture(TwoLayers(5, 4, std::nullopt));
  for (const char* name : {"in/a/x.trn", "in/b/x.trn", "in/c/x.trn", "in/z.trn"}) {
    fs::create_directories((work_ / name).parent_path());
    Put(name, picture);
  }
  for (const char* name : {"in", "in/a", "in/c"}) fs::permissions(At(name), fs::perms::all);
  fs::permissions(At("in/b"), fs::perms::none);
  // Root may read the directory whatever its mode, so access says nothing when the test runs as
  // root; there the unprivileged run decides. For another user, being able to read it means that
  // the mode has no effect here.
  if (geteuid() != 0 && access(At("in/b").c_str(), R_OK) == 0) GTEST_SKIP() << "permissions do not bind here";
  const Outcome run = Start(TRNCONV_PATH, {"-r", "-o", At("out"), At("in")}, {.unprivileged = true});
  // The mode is restored before the checks, so that the directory can be read and removed again
  // even if one of them fails.
  fs::permissions(At("in/b"), fs::perms::owner_all);
  EXPECT_EQ(run.exitCode, 1);
  // The picture inside in/b cannot be found, so the four are the three reachable pictures and the
  // directory itself, which counts as one failure.
  EXPECT_EQ(Lines(run.err), (std::vector<std::string>{At("in/b") + ": cannot read the directory: " +
                                                          std::strerror(EACCES),
                                                      "trnconv: 1 of 4 pictures failed"}));
  EXPECT_EQ(Listing(At("out")), (std::set<std::string>{"a", "c", "z.png"}));
  EXPECT_TRUE(fs::exists(At("out/a/x.png")));
  EXPECT_TRUE(fs::exists(At("out/c/x.png")));
}

TEST_F(FaultTest, AFullStandardOutputFailsTheRun) {
  const std::string in = Put("in.trn", tw::WritePicture(TwoLayers(5, 4, std::nullopt)));
  // Each write to this device fails with ENOSPC. For buffered output the error may come only at a
  // flush, so a tool has to flush and check before it chooses its exit code.
  const std::string full = "/dev/full";
  const struct {
    const char* program;
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {TRNCONV_PATH, "trnconv", {"--info", in}},
      {TRNCONV_PATH, "trnconv", {"--info", "--json", in}},
      {TRNCONV_PATH, "trnconv", {"-o", At("out"), in}},
      {TRNCONV_PATH, "trnconv", {"--repeat", "2", in, At("timed.png")}},
      {TRNCONV_PATH, "trnconv", {"--help"}},
      {TRNCONV_PATH, "trnconv", {"--version"}},
      {TRNTHUMB_PATH, "trnthumb", {"--help"}},
      {BMP2PNG_PATH, "bmp2png", {"--version"}},
      {MAKESAMPLES_PATH, "makesamples", {At("samples")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args[0]);
    const Outcome run = Start(c.program, c.args, {.output = full});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, std::string(c.name) + ": cannot write to standard output: " + std::strerror(ENOSPC) + "\n");
  }
}

TEST_F(FaultTest, ClosedStandardDescriptorsLeaveEveryOutputIntact) {
  std::vector<std::string> pictures = ManyPictures(150);
  ByteVector cut = ReadBytes(pictures[0]);
  cut.resize(cut.size() / 2);
  // Error lines as well as progress lines.
  for (int k = 0; k < 15; ++k) pictures.push_back(Put(Numbered("in/cut", static_cast<size_t>(k), ".trn"), cut));
  ASSERT_EQ(Trnconv({pictures[1], At("expected.png")}).exitCode, 0);
  const ByteVector expected = ReadBytes(At("expected.png"));
  // An open takes the lowest free descriptor number. With 1 or 2 closed, an output file could get
  // that number and have progress or error lines written into it, which the comparison below would
  // reveal.
  for (const int closed : {1, 2}) {
    SCOPED_TRACE(Numbered("descriptor ", static_cast<size_t>(closed), " closed"));
    fs::remove_all(At("out"));
    std::vector<std::string> args = {"-j", "4", "-o", At("out")};
    args.insert(args.end(), pictures.begin(), pictures.end());
    const Outcome run = Start(TRNCONV_PATH, args, {.closed = {closed}});
    // The 15 cut pictures make the run fail in both rounds, so the exit code says nothing about
    // the good outputs; those are counted one by one.
    EXPECT_EQ(run.exitCode, 1);
    size_t intact = 0;
    for (size_t k = 0; k < 150; ++k) intact += ReadBytes(work_ / "out" / Numbered("p", k, ".png")) == expected ? 1u : 0u;
    EXPECT_EQ(intact, 150u);
  }
}

TEST_F(FaultTest, NoMemoryForTheOutputIsOneLine) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
#endif
  const std::string in = Put("in.trn", tw::WritePicture(TwoLayers(5, 4, std::nullopt)));
  // The output's 256 KB buffer cannot be had.
  const Outcome run = Start(TRNCONV_PATH, {in, At("out.png")},
                            {.environment = {"LD_PRELOAD=" FAILING_ALLOCATION_PATH, "ZIDIZ_FAIL_ALLOCATION=262144",
                                             "ASAN_OPTIONS=verify_asan_link_order=0"}});
  // 262144 is 256 * 1024, the one allocation size that the preloaded malloc refuses; other sizes
  // go through.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, in + ": out of memory\n");
  EXPECT_EQ(Listing(work_), std::set<std::string>{"in.trn"});
}

TEST_F(FaultTest, NamesAreShownWithTheirControlCharactersEscaped) {
  const ByteVector picture = tw::WritePicture(TwoLayers(5, 4, std::nullopt));
  // The doubled backslashes make this the text a user sees, four characters for the one byte 0x1b,
  // while the real name below holds the control characters themselves.
  const std::string shown = At("red\\x1b[31m\\x07.trn");
  const std::string named = Put("red\x1b[31m\a.trn", picture);
  const std::string badShown = At("bad\\x0a.trn");
  // A newline shown as it is would split the message in two and upset the count of lines below.
  // Three bytes are too few for a picture, so this file fails.
  const std::string bad = Put("bad\n.trn", ByteVector{'T', 'R', 'N'});
  const Outcome info = Trnconv({"--info", named});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(info.out.rfind(shown + ": " + std::to_string(picture.size()) + " bytes\n", 0), 0u) << info.out;
  const Outcome failed = Trnconv({"--info", bad});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.err.rfind(badShown + ": ", 0), 0u) << failed.err;
  const Outcome batch = Trnconv({"-o", At("out"), named, bad});
  EXPECT_EQ(batch.exitCode, 1);
  // The output's name is derived from the input's and inherits its control characters, so both
  // sides of the arrow have to be escaped.
  EXPECT_EQ(batch.out, shown + " -> " + At("out/red\\x1b[31m\\x07.png") + "\n");
  EXPECT_EQ(batch.err.rfind(badShown + ": ", 0), 0u) << batch.err;
  EXPECT_EQ(Lines(batch.err).size(), 2u) << batch.err;  // the bad picture's line and the summary
  // --json escapes in its own way, as before.
  const Outcome json = Trnconv({"--info", "--json", named});
  EXPECT_NE(json.out.find("red\\u001b[31m\\u0007.trn"), std::string::npos) << json.out;
}

}  // namespace
}  // namespace zidiz::tooltest
