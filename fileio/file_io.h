// File input and all-or-nothing file output for the command-line tools.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace zidiz {

// Refuses an input from its first bytes: empty to go on, otherwise the reason.
using HeadCheck = std::string (*)(std::span<const uint8_t> head);

// Reads the whole of `path`, or standard input when it is "-". With `check`,
// the first `headSize` bytes (fewer in a shorter input) are read and checked
// first, and the rest is read only when the check accepts them; so an endless
// input of the wrong kind costs one small read. False, with one line saying
// why in `error`: "cannot read: <the system's reason>", the check's reason, or
// "out of memory reading N bytes" when no buffer could be had for the input.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error, size_t headSize = 0,
                   HeadCheck check = nullptr);

// For the start of main(): opens /dev/null on whichever of descriptors 0, 1
// and 2 is closed, so that no file opened later takes its place and gets
// what is meant for it; and has SIGINT, SIGTERM, SIGHUP and SIGPIPE (unless
// ignored when the program started) remove every temporary an OutputFile is
// writing, and keep any more from being made, before the signal ends the
// process as it would have.
void SetUpProcess();

// Starts a thread with those signals blocked for good, so that they reach
// the main thread alone.
std::thread StartThread(std::function<void()> work);

// Flushes standard output; false when a write to it failed, which
// FinishStandardOutput then reports. A reader that went away (a closed pipe)
// ends the process as SIGPIPE does.
bool FlushStandardOutput();

// For the end of main(): `status`, once standard output is flushed; at least
// 1 when a write to it failed, with one line saying so.
int FinishStandardOutput(const char* program, int status);

// An output file that appears under its name only once it is complete, so a
// reader never sees half a file and a failed run leaves any earlier file of
// that name as it was. It is written as an unnamed file in the directory and
// given the name by Commit; where the file system has no unnamed files, it is
// written under a temporary name beside it and renamed over the name. Without
// a successful Commit nothing of it stays: an unnamed file goes with the
// process however that ends, a temporary is removed, also when one of the
// signals above ends the process. A file it replaces keeps its permission
// bits; a symbolic link is followed, and its target replaced.
//
// A FIFO, a device or the file standard output is open on is no file to
// replace: it is written to directly, as a stream, and gets what was written
// before a failure.
class OutputFile {
 public:
  // How many may be open at once in one process.
  static constexpr size_t kMostOpen = 256;

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Creates the file that becomes `path`.
  bool Open(const std::string& path, std::string* error);
  std::FILE* stream() const { return stream_; }
  bool Write(const void* data, size_t size, std::string* error);
  // Gives the file the path given to Open, replacing any earlier file there.
  bool Commit(std::string* error);

 private:
  // Registers a fresh temporary name beside `path` for the signal handler
  // and has `create` make it (false with errno set, EEXIST to try another).
  bool NameTemporary(const std::string& path, const std::function<bool(const char*)>& create, std::string* error);
  void Discard();
  // Gives back the temporary's slot in the signal handler's list.
  void ForgetTemporary();

  std::string path_;
  std::string temporary_;  // empty while the file is unnamed
  size_t slot_ = kMostOpen;  // where the signal handler finds temporary_
  std::FILE* stream_ = nullptr;
  bool streaming_ = false;  // written where it stands: nothing to name or remove
  std::unique_ptr<char[]> buffer_;  // the stream's, kept for the next file
};

}  // namespace zidiz
