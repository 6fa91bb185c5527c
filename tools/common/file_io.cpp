#include "tools/common/file_io.h"

#include <fcntl.h>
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
// name's characters while its OutputFile owns the temporary; loading a
// lock-free atomic and unlink() are safe in a handler.
std::atomic<const char*> g_temporaries[OutputFile::kMostOpen];
static_assert(std::atomic<const char*>::is_always_lock_free);

void RemoveTemporariesAndDie(int signal) {
  for (const auto& slot : g_temporaries) {
    if (const char* name = slot.load()) unlink(name);
  }
  // SA_RESETHAND restored the default action: the signal ends the process
  // once the handler returns, so its parent sees how it ended.
  raise(signal);
}

constexpr size_t kOutputBuffer = size_t{1} << 18;

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Blocks the signals above while a temporary is created and registered, so
// none can come between the two.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : kCleanupSignals) sigaddset(&held, signal);
    pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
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

void RemoveTemporariesOnSignals() {
  struct sigaction action {};
  action.sa_handler = RemoveTemporariesAndDie;
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  sigemptyset(&action.sa_mask);
  for (const int signal : kCleanupSignals) sigaddset(&action.sa_mask, signal);
  for (const int signal : kCleanupSignals) sigaction(signal, &action, nullptr);
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& path, std::string* error) {
  Discard();
  int descriptor = OpenUnnamed(path);
  if (descriptor < 0) {
    // Created with the mode a plain create gives (mkstemp would make it
    // private, and umask cannot be read without changing it for every thread).
    const auto create = [&descriptor](const char* name) {
      descriptor = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      return descriptor >= 0;
    };
    if (!NameTemporary(path, create, error)) return false;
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
  path_ = path;
  return true;
}

bool OutputFile::NameTemporary(const std::string& path, const std::function<bool(const char*)>& create,
                               std::string* error) {
  const size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  temporary_ = directory + "." + name + ".tmp-XXXXXX";
  // No signal may come between the name's creation and its registration.
  const SignalsHeld held;
  for (slot_ = 0; slot_ < kMostOpen; ++slot_) {
    const char* none = nullptr;
    if (g_temporaries[slot_].compare_exchange_strong(none, temporary_.c_str())) break;
  }
  if (slot_ == kMostOpen) {
    temporary_.clear();
    *error = "more than " + std::to_string(kMostOpen) + " output files open at once";
    return false;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    FillSuffix(&temporary_);
    if (create(temporary_.c_str())) return true;
    if (errno != EEXIST) break;
  }
  *error = std::strerror(errno);
  g_temporaries[slot_].store(nullptr);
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
  if (!temporary_.empty()) {
    g_temporaries[slot_].store(nullptr);
    slot_ = kMostOpen;
    temporary_.clear();
  }
  return true;
}

void OutputFile::Discard() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    g_temporaries[slot_].store(nullptr);
    slot_ = kMostOpen;
    temporary_.clear();
  }
}

}  // namespace zidiz
