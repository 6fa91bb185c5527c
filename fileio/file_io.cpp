#include "fileio/file_io.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <thread>
#include <utility>

namespace zidiz {
namespace {

// Up to `count` bytes into `into`, fewer only at the end of the input or on an error.
size_t ReadUpTo(std::FILE* file, uint8_t* into, size_t count) {
  size_t filled = 0;
  while (filled < count) {
    const size_t got = std::fread(into + filled, 1, count - filled, file);
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

bool ReadOpenFile(std::FILE* file, std::vector<uint8_t>* bytes, std::string* error, size_t headSize,
                  HeadCheck check) {
  struct stat status {};
  const bool regular = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
  size_t filled = 0;
  size_t wanted = 0;  // the size of the buffer being asked for, for the out-of-memory line
  try {
    if (check != nullptr) {
      bytes->resize(wanted = headSize);
      filled = ReadUpTo(file, bytes->data(), headSize);
      if (std::ferror(file) == 0) {
        *error = check(std::span<const uint8_t>(bytes->data(), filled));
        if (!error->empty()) return false;
      }
    }
    // One byte more than the file's size, so the read that meets its end is
    // the one that finds the buffer not full; anything else grows as it comes.
    constexpr size_t kChunk = size_t{1} << 20;
    wanted = regular ? static_cast<size_t>(status.st_size) + 1 : kChunk;
    bytes->resize(std::max(wanted, filled + 1));
    while (std::ferror(file) == 0 && std::feof(file) == 0) {
      if (filled == bytes->size()) bytes->resize(wanted = 2 * bytes->size());
      const size_t got = ReadUpTo(file, bytes->data() + filled, bytes->size() - filled);
      if (got == 0) break;
      filled += got;
    }
  } catch (const std::bad_alloc&) {
    std::vector<uint8_t>().swap(*bytes);
    *error = "out of memory reading " + std::to_string(wanted) + " bytes";
    return false;
  }
  bytes->resize(filled);
  if (std::ferror(file) != 0) {
    *error = std::string("cannot read: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// The temporaries being written, for the signal handler. A slot holds the
// name's characters while its OutputFile owns the temporary. Slots are taken
// and given back, and temporaries made, only while the lock is held: once the
// handler holds it for good, no temporary is made or forgotten any more. The
// lock is a flag that the handler can spin on; the main thread, where alone
// the handler runs, holds it with the cleanup signals blocked.
std::atomic<const char*> g_temporaries[OutputFile::kMostOpen];
std::atomic_flag g_temporariesLock = ATOMIC_FLAG_INIT;
static_assert(std::atomic<const char*>::is_always_lock_free);

void LockTemporaries() {
  while (g_temporariesLock.test_and_set(std::memory_order_acquire)) sched_yield();
}
void UnlockTemporaries() { g_temporariesLock.clear(std::memory_order_release); }

// SIGPIPE is one only when it would end the process: a parent may have it ignored.
std::atomic<bool> g_pipeEnds{true};

// The first failure to write standard output, an errno value; 0 for none.
std::atomic<int> g_outputFailure{0};

sigset_t CleanupSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
  if (g_pipeEnds.load()) sigaddset(&signals, SIGPIPE);
  return signals;
}

void RemoveTemporariesAndDie(int signal) {
  LockTemporaries();  // for good
  for (const auto& slot : g_temporaries) {
    if (const char* name = slot.load()) unlink(name);
  }
  // SA_RESETHAND restored the default action: the signal ends the process
  // once the handler returns, so its parent sees how it ended.
  raise(signal);
}

constexpr size_t kOutputBuffer = size_t{1} << 18;

// Blocks the cleanup signals in this thread while it lives.
class SignalsHeld {
 public:
  SignalsHeld() {
    const sigset_t held = CleanupSignals();
    pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// The registry's lock, with the signals held so that the handler cannot
// interrupt its holder.
class TemporariesLocked {
 public:
  TemporariesLocked() { LockTemporaries(); }
  ~TemporariesLocked() { UnlockTemporaries(); }
  TemporariesLocked(const TemporariesLocked&) = delete;
  TemporariesLocked& operator=(const TemporariesLocked&) = delete;

 private:
  SignalsHeld held_;  // made before the lock is taken, undone after it is given back
};

// The random letters that make a temporary's name.
void FillSuffix(std::string* pattern) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  for (size_t k = pattern->size() - 6; k < pattern->size(); ++k) {
    (*pattern)[k] = kLetters[random() % (sizeof kLetters - 1)];
  }
}

// The directory part of `path` for open(), "." when it has none.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// An unnamed file in the directory `path` will be in, for linkat() to give
// it the name once it is complete; -1 where that cannot be done, as on file
// systems without such files and where /proc, through which the file is
// linked, is missing.
int OpenUnnamed(const std::string& path) {
  static const bool linkable = access("/proc/self/fd", X_OK) == 0;
  if (!linkable) return -1;
  return open(DirectoryOf(path).c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
}

// Gives the unnamed file `descriptor` the name `path`; fails with EEXIST
// when a file has that name already.
bool LinkUnnamed(int descriptor, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// True when `file` is what standard output is open on: written through it,
// the output reaches the reader that the shell gave it.
bool IsStandardOutput(const struct stat& file) {
  struct stat output {};
  return fstat(STDOUT_FILENO, &output) == 0 && output.st_dev == file.st_dev && output.st_ino == file.st_ino;
}

// The name that `path` comes to after its links, each read relative to the
// directory of the link; the first name that is no link, or that is missing.
bool FinalName(const std::string& path, std::string* name, std::string* error) {
  *name = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat link {};
    if (lstat(name->c_str(), &link) != 0) {
      if (errno == ENOENT) return true;
      *error = std::strerror(errno);
      return false;
    }
    if (!S_ISLNK(link.st_mode)) return true;
    std::string target(static_cast<size_t>(link.st_size) + 1, '\0');
    const ssize_t length = readlink(name->c_str(), target.data(), target.size());
    if (length < 0 || static_cast<size_t>(length) >= target.size()) {
      *error = length < 0 ? std::strerror(errno) : "the link changed while it was read";
      return false;
    }
    target.resize(static_cast<size_t>(length));
    const size_t slash = name->find_last_of('/');
    *name = target.starts_with('/') || slash == std::string::npos ? target : name->substr(0, slash + 1) + target;
  }
  *error = std::strerror(ELOOP);
  return false;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error, size_t headSize,
                   HeadCheck check) {
  if (path == "-") return ReadOpenFile(stdin, bytes, error, headSize, check);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = std::string("cannot read: ") + std::strerror(errno);
    return false;
  }
  const bool read = ReadOpenFile(file, bytes, error, headSize, check);
  std::fclose(file);
  return read;
}

void SetUpProcess() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    // open() takes the lowest free descriptor: this one.
    if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
  }
  struct sigaction pipe {};
  sigaction(SIGPIPE, nullptr, &pipe);
  g_pipeEnds.store(pipe.sa_handler != SIG_IGN);
  struct sigaction action {};
  action.sa_handler = RemoveTemporariesAndDie;
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  action.sa_mask = CleanupSignals();
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    if (sigismember(&action.sa_mask, signal) == 1) sigaction(signal, &action, nullptr);
  }
}

std::thread StartThread(std::function<void()> work) {
  const SignalsHeld inherited;
  return std::thread(std::move(work));
}

bool FlushStandardOutput() {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
  const int failure = errno;
  // The reader is gone: end as the signal would have ended the process, in
  // the main thread's handler (this thread may hold the signal blocked).
  if (failure == EPIPE && g_pipeEnds.load()) {
    kill(getpid(), SIGPIPE);
    for (;;) pause();
  }
  int none = 0;
  g_outputFailure.compare_exchange_strong(none, failure != 0 ? failure : EIO);
  return false;
}

int FinishStandardOutput(const char* program, int status) {
  FlushStandardOutput();
  const int failure = g_outputFailure.load();
  if (failure == 0) return status;
  std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program, std::strerror(failure));
  return std::max(status, 1);
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& path, std::string* error) {
  Discard();
  struct stat existing {};
  const bool exists = stat(path.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) {
    *error = std::strerror(errno);
    return false;
  }
  int descriptor = -1;
  if (exists && S_ISDIR(existing.st_mode)) {
    *error = std::strerror(EISDIR);
    return false;
  }
  if (exists && (IsStandardOutput(existing) || !S_ISREG(existing.st_mode))) {
    // A stream: written to where it stands, as it comes.
    descriptor = IsStandardOutput(existing) ? fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
                                            : open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
      *error = std::strerror(errno);
      return false;
    }
    streaming_ = true;
    path_ = path;
  } else {
    // A link is followed: its target is what is replaced, and the link stays.
    if (!FinalName(path, &path_, error)) return false;
    descriptor = OpenUnnamed(path_);
    if (descriptor < 0) {
      // Created with the mode a plain create gives (mkstemp would make it
      // private, and umask cannot be read without changing it for every thread).
      const auto create = [&descriptor](const char* name) {
        descriptor = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return descriptor >= 0;
      };
      if (!NameTemporary(path_, create, error)) return false;
    }
    // A file replaced keeps its permissions, as it would if written in place.
    if (exists && fchmod(descriptor, existing.st_mode & 0777) != 0) {
      *error = std::strerror(errno);
      close(descriptor);
      Discard();
      return false;
    }
  }
  stream_ = fdopen(descriptor, "wb");
  if (stream_ == nullptr) {
    *error = std::strerror(errno);
    close(descriptor);
    Discard();
    return false;
  }
  // Whole outputs in few writes; glibc takes the size only with a buffer.
  if (buffer_ == nullptr) buffer_ = std::make_unique_for_overwrite<char[]>(kOutputBuffer);
  std::setvbuf(stream_, buffer_.get(), _IOFBF, kOutputBuffer);
  return true;
}

bool OutputFile::NameTemporary(const std::string& path, const std::function<bool(const char*)>& create,
                               std::string* error) {
  const size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  temporary_ = directory + "." + name + ".tmp-XXXXXX";
  // The name is made and registered under the lock: once a signal's handler
  // holds it, none is made that the handler would not remove.
  const TemporariesLocked locked;
  for (slot_ = 0; slot_ < kMostOpen; ++slot_) {
    if (g_temporaries[slot_].load() == nullptr) break;
  }
  if (slot_ == kMostOpen) {
    temporary_.clear();
    *error = "more than " + std::to_string(kMostOpen) + " output files open at once";
    return false;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    FillSuffix(&temporary_);
    if (create(temporary_.c_str())) {
      g_temporaries[slot_].store(temporary_.c_str());
      return true;
    }
    if (errno != EEXIST) break;
  }
  *error = std::strerror(errno);
  slot_ = kMostOpen;
  temporary_.clear();
  return false;
}

bool OutputFile::Write(const void* data, size_t size, std::string* error) {
  if (size == 0 || std::fwrite(data, 1, size, stream_) == size) return true;
  *error = std::strerror(errno);
  return false;
}

bool OutputFile::Commit(std::string* error) {
  const auto fail = [&](int number) {
    *error = std::strerror(number);
    Discard();
    return false;
  };
  if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) return fail(errno);
  if (streaming_) {
    streaming_ = false;
    return std::fclose(std::exchange(stream_, nullptr)) == 0 || fail(errno);
  }
  // An unnamed file takes its name at once; over an earlier file of that
  // name, it is named beside it first and then renamed over it, so that the
  // earlier file is replaced in one step.
  bool placed = false;  // under its name already
  if (temporary_.empty()) {
    const int descriptor = fileno(stream_);
    placed = LinkUnnamed(descriptor, path_);
    if (!placed) {
      if (errno != EEXIST) return fail(errno);
      const auto link = [descriptor](const char* name) { return LinkUnnamed(descriptor, name); };
      if (!NameTemporary(path_, link, error)) {
        Discard();
        return false;
      }
    }
  }
  std::FILE* stream = std::exchange(stream_, nullptr);
  if (std::fclose(stream) != 0) {
    const int closeErrno = errno;
    if (placed) unlink(path_.c_str());
    return fail(closeErrno);
  }
  if (!placed && std::rename(temporary_.c_str(), path_.c_str()) != 0) return fail(errno);
  // Released only after the rename: a signal in between finds the name gone.
  ForgetTemporary();
  return true;
}

void OutputFile::ForgetTemporary() {
  if (temporary_.empty()) return;
  const TemporariesLocked locked;
  g_temporaries[slot_].store(nullptr);
  slot_ = kMostOpen;
  temporary_.clear();
}

void OutputFile::Discard() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!temporary_.empty()) unlink(temporary_.c_str());
  ForgetTemporary();
  streaming_ = false;
}

}  // namespace zidiz
