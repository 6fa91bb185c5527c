// Large blocks for the loader straight from the kernel. A big picture's
// buffered data and its pixbuf are tens of megabytes touched once: mapped
// with transparent huge pages they fault in a few hundred times instead of
// thousands, and the buffer grows by remapping instead of copying.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zidiz {

// Anonymous memory of at least `size` bytes, or null; give it back with UnmapBlock.
uint8_t* MapBlock(size_t size);
void UnmapBlock(uint8_t* block, size_t size);

// The picture's bytes as they arrive, contiguous.
class GrowingBuffer {
 public:
  GrowingBuffer() = default;
  GrowingBuffer(const GrowingBuffer&) = delete;
  GrowingBuffer& operator=(const GrowingBuffer&) = delete;
  ~GrowingBuffer() { Release(); }

  // False, leaving the buffer as it was, when no memory is left for it.
  bool Append(const uint8_t* bytes, size_t count);
  void Release();
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace zidiz
