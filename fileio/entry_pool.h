// The entries of an archive made ahead of the archive's writer on a pool of
// threads, in order, each as the bytes of a stream in memory.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decoder/layers.h"

namespace zidiz {

// What a thread makes entries with: a layer's decoded pixels and one RGBA
// row, allocated at its first layer and kept for the next.
struct Scratch {
  LayerPixels pixels;
  std::vector<uint8_t> rgba;
};

struct Entry {
  std::string name;
  bool deflated;  // PNGs are compressed already: they are stored
  // Writes the entry's bytes to a stream; false, with the reason, when it cannot.
  std::function<bool(std::FILE*, Scratch&, std::string*)> write;
};

// An entry's bytes once made, or why they could not be.
struct MadeEntry {
  char* bytes = nullptr;  // from open_memstream, owned by whoever holds this
  size_t size = 0;
  std::string why;  // empty when made
  bool done = false;
};

// Frees the bytes of `made`.
void Release(MadeEntry* made);

// Makes the entries' bytes in order on `threads` threads, ahead of libzip,
// which takes them in order: an entry is started once the one `threads`
// before it has been asked for, so that at most `threads` entries are being
// made or wait made, besides the one libzip reads. With no thread, each is
// made when it is asked for, on the thread that asks.
class EntryPool {
 public:
  EntryPool(const std::vector<Entry>& entries, unsigned threads);
  ~EntryPool();
  EntryPool(const EntryPool&) = delete;
  EntryPool& operator=(const EntryPool&) = delete;

  // Entry `k`, waited for (or made here without threads, or when asked for
  // again); the caller frees its bytes.
  MadeEntry Take(size_t k);

 private:
  void Work();

  const std::vector<Entry>& entries_;
  std::vector<MadeEntry> made_;  // each entry, once made, until taken
  std::vector<char> taken_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;   // the first entry not yet started
  size_t asked_ = 0;  // libzip has asked for every entry before this one
  size_t ahead_;  // how far past the entries asked for the threads may go
  bool stopping_ = false;
  Scratch scratch_;  // without threads
  std::vector<std::thread> threads_;
};

}  // namespace zidiz
