// File input and all-or-nothing file output for the command-line tools.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zidiz {

// Reads the whole file at `path`. False, with the system's reason in `error`, when it cannot.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// An output file that appears under its name only once it is complete: it is
// written under a temporary name in the same directory and renamed over the
// name by Commit, so a reader never sees half a file and a failed run leaves
// any earlier file of that name as it was. Without a successful Commit the
// temporary is removed.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Creates the temporary beside `path`.
  bool Open(const std::string& path, std::string* error);
  std::FILE* stream() const { return stream_; }
  bool Write(const void* data, size_t size, std::string* error);
  // Closes the temporary and renames it to the path given to Open.
  bool Commit(std::string* error);

 private:
  void Discard();

  std::string path_;
  std::string temporary_;
  std::FILE* stream_ = nullptr;
};

}  // namespace zidiz
