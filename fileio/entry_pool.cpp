/*
 * Makes entries into memory buffers, on worker threads or on the caller's. A worker claims the
 * next index under the mutex, runs the entry's writer unlocked and puts the result in `made_`,
 * where Take waits for it; Take in turn moves the window that lets workers go on. Both sides wait
 * on one condition variable, hence notify_all. The vector of entries is only referenced and must
 * outlive the pool.
 */
#include "fileio/entry_pool.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace zidiz {
namespace {

MadeEntry MakeEntry(const Entry& entry, Scratch& scratch) {
  MadeEntry made;
  made.done = true;
  try {
    size_t size = 0;
    std::FILE* stream = open_memstream(&made.bytes, &size);
    if (stream == nullptr) {
      made.why = std::strerror(errno);
      return made;
    }
    // Cleared so that an ENOMEM left by earlier work is not taken for this writer's.
    errno = 0;
    const bool written = entry.write(stream, scratch, &made.why);
    // A stream in memory that cannot grow leaves its error flag clear and only
    // errno tells; libpng would say "Write Error".
    if (!written && errno == ENOMEM) made.why = "out of memory";
    // Closing settles `bytes` and `size`, so the size is copied only afterwards.
    const bool closed = std::fclose(stream) == 0;
    if (written && !closed) made.why = "out of memory";
    made.size = size;
    if (written && closed) return made;
  } catch (const std::bad_alloc&) {
    made.why = "out of memory";
  }
  // A writer may fail without giving a reason, yet an empty `why` means made.
  if (made.why.empty()) made.why = "out of memory";
  Release(&made);
  return made;
}

}  // namespace

void Release(MadeEntry* made) {
  std::free(made->bytes);
  made->bytes = nullptr;
}

EntryPool::EntryPool(const std::vector<Entry>& entries, unsigned threads)
    : entries_(entries), made_(entries.size()), taken_(entries.size(), 0), ahead_(threads) {
  for (unsigned k = 0; k < threads; ++k) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads then, or none
    }
  }
  // Workers already running read `ahead_` under this lock.
  std::lock_guard<std::mutex> lock(mutex_);
  ahead_ = threads_.size();
}

EntryPool::~EntryPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  for (MadeEntry& made : made_) Release(&made);
}

MadeEntry EntryPool::Take(size_t k) {
  if (threads_.empty()) return MakeEntry(entries_[k], scratch_);
  std::unique_lock<std::mutex> lock(mutex_);
  if (taken_[k] != 0) {
    lock.unlock();
    Scratch scratch;
    return MakeEntry(entries_[k], scratch);
  }
  asked_ = std::max(asked_, k + 1);
  changed_.notify_all();
  changed_.wait(lock, [&] { return made_[k].done; });
  taken_[k] = 1;
  // Leaves null bytes behind, so the destructor does not free what the caller now owns.
  return std::exchange(made_[k], MadeEntry{});
}

void EntryPool::Work() {
  Scratch scratch;
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    // With 4 threads, entries 0 to 3 may start unasked; Take(0) makes `asked_` 1, and 4 < 1 + 4
    // lets entry 4 start.
    changed_.wait(lock, [&] { return stopping_ || next_ == entries_.size() || next_ < asked_ + ahead_; });
    if (stopping_ || next_ == entries_.size()) return;
    const size_t k = next_++;
    lock.unlock();
    MadeEntry made = MakeEntry(entries_[k], scratch);
    lock.lock();
    made_[k] = std::move(made);
    changed_.notify_all();
  }
}

}  // namespace zidiz
