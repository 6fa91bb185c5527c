#include "tools/common/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <random>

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

// Replaces the trailing XXXXXX of `pattern` until a file of that name can be
// created, with the mode a plain create gives (mkstemp would make it private
// and umask cannot be read without changing it, for every thread at once).
int CreateTemporary(std::string* pattern) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  const size_t suffix = pattern->size() - 6;
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (size_t k = suffix; k < pattern->size(); ++k) (*pattern)[k] = kLetters[random() % (sizeof kLetters - 1)];
    const int descriptor = open(pattern->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor >= 0 || errno != EEXIST) return descriptor;
  }
  return -1;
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
  const size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  temporary_ = directory + "." + name + ".tmp-XXXXXX";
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
  const int descriptor = CreateTemporary(&temporary_);
  if (descriptor < 0) {
    *error = std::strerror(errno);
    g_temporaries[slot_].store(nullptr);
    temporary_.clear();
    return false;
  }
  stream_ = fdopen(descriptor, "wb");
  if (stream_ == nullptr) {
    *error = std::strerror(errno);
    close(descriptor);
    Discard();
    return false;
  }
  // Whole outputs in few writes.
  std::setvbuf(stream_, nullptr, _IOFBF, kOutputBuffer);
  path_ = path;
  return true;
}

bool OutputFile::Write(const void* data, size_t size, std::string* error) {
  if (size == 0 || std::fwrite(data, 1, size, stream_) == size) return true;
  *error = std::strerror(errno);
  return false;
}

bool OutputFile::Commit(std::string* error) {
  std::FILE* stream = stream_;
  stream_ = nullptr;
  const bool flushed = std::fflush(stream) == 0 && std::ferror(stream) == 0;
  const int flushErrno = errno;
  if (std::fclose(stream) != 0 || !flushed) {
    *error = std::strerror(flushed ? errno : flushErrno);
    Discard();
    return false;
  }
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    *error = std::strerror(errno);
    Discard();
    return false;
  }
  // Released only after the rename: a signal in between finds the name gone.
  g_temporaries[slot_].store(nullptr);
  slot_ = kMostOpen;
  temporary_.clear();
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
