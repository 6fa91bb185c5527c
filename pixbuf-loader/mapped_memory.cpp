/*
 * Maps anonymous private memory and builds on it a contiguous append buffer that grows by doubling
 * its mapping.
 */
#include "pixbuf-loader/mapped_memory.h"

#include <sys/mman.h>

#include <cstring>

namespace zidiz {
namespace {

constexpr size_t kFirstCapacity = size_t{1} << 20;

// mmap and mremap report failure as MAP_FAILED, which is not null, so a plain null test would miss
// it.
void* AsPointer(void* mapped) { return mapped == MAP_FAILED ? nullptr : mapped; }

// Huge pages are a hint: without them the block works the same.
void AdviseHugePages(void* block, size_t size) { madvise(block, size, MADV_HUGEPAGE); }

}  // namespace

uint8_t* MapBlock(size_t size) {
  void* block = AsPointer(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (block != nullptr) AdviseHugePages(block, size);
  return static_cast<uint8_t*>(block);
}

void UnmapBlock(uint8_t* block, size_t size) {
  if (block != nullptr) munmap(block, size);
}

bool GrowingBuffer::Append(const uint8_t* bytes, size_t count) {
  if (count == 0) return true;  // `bytes` may then be null, which memcpy must not see
  // Keeps `needed` within SIZE_MAX / 2, so the doubling below cannot wrap round.
  if (count > SIZE_MAX / 2 - size_) return false;
  const size_t needed = size_ + count;
  if (needed > capacity_) {
    // From 1 MiB, a need of 2.5 MiB gives 4 MiB.
    size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_;
    while (capacity < needed) capacity *= 2;
    // Growth may move the block, so a pointer taken from data() earlier may no longer hold.
    void* grown = data_ == nullptr ? MapBlock(capacity)
                                   : AsPointer(mremap(data_, capacity_, capacity, MREMAP_MAYMOVE));
    if (grown == nullptr) return false;
    if (data_ != nullptr) AdviseHugePages(grown, capacity);
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = capacity;
  }
  std::memcpy(data_ + size_, bytes, count);
  size_ = needed;
  return true;
}

// Resetting the fields makes a second Release harmless and lets Append start afresh.
void GrowingBuffer::Release() {
  UnmapBlock(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace zidiz
