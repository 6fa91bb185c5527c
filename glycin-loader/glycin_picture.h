// What the glycin loader does with a picture, apart from D-Bus: reads it from
// the socket glycin hands over, refuses what glycin cannot show, and writes the
// flattened picture into the memory glycin maps.
#pragma once

#include <cstdint>
#include <string>

#include "decoder/host_view.h"

namespace zidiz::glycin {

// glycin's R8g8b8: three bytes a pixel, red first.
inline constexpr uint32_t kMemoryFormatR8g8b8 = 7;

// A picture's bytes as they come from a socket, in anonymous memory that
// grows by remapping: read straight into it, neither zeroed nor copied as it
// grows, and in huge pages where the system gives them (tens of megabytes
// otherwise fault in a page at a time).
class ReadBuffer {
 public:
  ReadBuffer() = default;
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  ~ReadBuffer() { Release(); }

  // Everything `fd` gives until its end (it may be non-blocking and cannot
  // seek). False, with `failure`, when reading fails or no memory is left.
  bool ReadToEnd(int fd, std::string* failure);
  Bytes bytes() const { return Bytes(data_, size_); }
  void Release();

 private:
  bool Grow();
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Decodes `data` into `picture`. A picture of no pixels, or one glycin cannot
// hold, is refused from its header and a walk of its layers, before any block
// of the picture's size is asked for; broken data is reported as such first.
bool DecodeForGlycin(Bytes data, HostPicture* picture, std::string* failure);

// The bytes between the starts of two rows of the frame: the row itself.
inline uint32_t FrameStride(const HostPicture& picture) { return picture.width() * 3; }

// The picture as RGB rows in a new memfd that glycin can seal: it grows and
// shrinks no more, and nothing maps it. -1, with `failure`, when it cannot be made.
int WriteFrame(const HostPicture& picture, std::string* failure);

}  // namespace zidiz::glycin
