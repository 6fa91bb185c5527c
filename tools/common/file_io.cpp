#include "tools/common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zidiz {

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat status {};
  const bool regular = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
  // One byte more than the file's size, so the read that meets its end is the
  // one that finds the buffer not full; anything else grows as it comes.
  constexpr size_t kChunk = size_t{1} << 20;
  bytes->resize(regular ? static_cast<size_t>(status.st_size) + 1 : kChunk);
  size_t filled = 0;
  for (;;) {
    if (filled == bytes->size()) bytes->resize(2 * bytes->size());
    const size_t got = std::fread(bytes->data() + filled, 1, bytes->size() - filled, file);
    if (got == 0) break;
    filled += got;
  }
  bytes->resize(filled);
  const bool failed = std::ferror(file) != 0;
  const int readErrno = errno;
  std::fclose(file);
  if (failed) {
    *error = std::strerror(readErrno);
    return false;
  }
  return true;
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& path, std::string* error) {
  Discard();
  const size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string pattern = directory + "." + name + ".tmp-XXXXXX";
  const int descriptor = mkstemp(pattern.data());
  if (descriptor < 0) {
    *error = std::strerror(errno);
    return false;
  }
  // mkstemp makes the file private; give it the mode a plain create would.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(descriptor, static_cast<mode_t>(0666 & ~mask));
  stream_ = fdopen(descriptor, "wb");
  if (stream_ == nullptr) {
    *error = std::strerror(errno);
    close(descriptor);
    unlink(pattern.c_str());
    return false;
  }
  path_ = path;
  temporary_ = pattern;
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
    temporary_.clear();
  }
}

}  // namespace zidiz
