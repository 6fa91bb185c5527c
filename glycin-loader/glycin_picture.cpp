#include "glycin-loader/glycin_picture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace zidiz::glycin {
namespace {

constexpr size_t kFirstReadCapacity = size_t{1} << 20;
// A band of frame rows converted at a time before it is written out.
constexpr size_t kBandBytes = size_t{1} << 20;

std::string SystemFailure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// glycin gives the frame to GTK, whose textures have int sides, and its
// stride is a 32-bit word.
bool FitsFrame(uint32_t width, uint32_t height) {
  constexpr uint64_t kMaxSide = std::numeric_limits<int32_t>::max();
  return width <= kMaxSide && height <= kMaxSide && uint64_t{width} * 3 <= std::numeric_limits<uint32_t>::max();
}

std::string SizeText(uint32_t width, uint32_t height) {
  return "a picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// The reason a picture whose header already says it cannot be shown is
// refused: its broken data when it is broken, else its size.
std::string RefusalOfUnshowable(Bytes data, uint32_t width, uint32_t height) {
  DecodeError detail;
  const DecodeStatus status = InspectPicture(data, [](const LayerLayout&, void*) {}, nullptr, &detail);
  if (status != DecodeStatus::ok) return FailureText(status, detail);
  if (width == 0 || height == 0) return SizeText(width, height) + " has nothing to show";
  return SizeText(width, height) + " is too large to show";
}

bool WaitReadable(int fd) {
  pollfd wanted{fd, POLLIN, 0};
  return poll(&wanted, 1, -1) >= 0 || errno == EINTR;
}

bool WriteAll(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

bool ReadBuffer::Grow() {
  if (capacity_ > SIZE_MAX / 2) return false;
  const size_t capacity = capacity_ == 0 ? kFirstReadCapacity : capacity_ * 2;
  void* grown = data_ == nullptr ? mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                 : mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) return false;
  madvise(grown, capacity, MADV_HUGEPAGE);  // a hint: without huge pages it works the same
  data_ = static_cast<uint8_t*>(grown);
  capacity_ = capacity;
  return true;
}

bool ReadBuffer::ReadToEnd(int fd, std::string* failure) {
  for (;;) {
    if (size_ == capacity_ && !Grow()) {
      Release();
      *failure = StatusText(DecodeStatus::outOfMemory);
      return false;
    }
    const ssize_t got = read(fd, data_ + size_, capacity_ - size_);
    if (got > 0) {
      size_ += static_cast<size_t>(got);
      continue;
    }
    if (got == 0) return true;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitReadable(fd)) continue;
    *failure = SystemFailure("cannot read the picture");
    return false;
  }
}

void ReadBuffer::Release() {
  if (data_ != nullptr) munmap(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

bool DecodeForGlycin(Bytes data, HostPicture* picture, std::string* failure) {
  if (!HasPictureMagic(data)) {
    *failure = "not a Tarnelia picture";
    return false;
  }
  uint32_t width = 0;
  uint32_t height = 0;
  if (QueryPictureSize(data, &width, &height) == DecodeStatus::ok &&
      (width == 0 || height == 0 || !FitsFrame(width, height))) {
    *failure = RefusalOfUnshowable(data, width, height);
    return false;
  }
  return picture->Decode(data, failure) == DecodeStatus::ok;
}

int WriteFrame(const HostPicture& picture, std::string* failure) {
  const int fd = memfd_create("zidiz-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    *failure = SystemFailure("cannot make the frame's memory");
    return -1;
  }
  const size_t stride = FrameStride(picture);
  const uint32_t bandRows = static_cast<uint32_t>(std::clamp<size_t>(kBandBytes / stride, 1, picture.height()));
  const RgbColours colours = picture.Rgb();
  std::vector<uint8_t> band;
  try {
    band.resize(stride * bandRows);
  } catch (const std::bad_alloc&) {
    close(fd);
    *failure = StatusText(DecodeStatus::outOfMemory);
    return -1;
  }
  // Written, not mapped: a full memory gives an error here rather than a
  // signal at a page fault, and no writable mapping is left for glycin's seal to wait on.
  for (uint32_t top = 0; top < picture.height(); top += bandRows) {
    const uint32_t rows = std::min(bandRows, picture.height() - top);
    for (uint32_t y = 0; y < rows; ++y) {
      ExpandToRgb(picture.Row(top + y), picture.width(), colours, band.data() + size_t{y} * stride);
    }
    if (!WriteAll(fd, band.data(), size_t{rows} * stride)) {
      *failure = SystemFailure("cannot write the frame");
      close(fd);
      return -1;
    }
  }
  // glycin itself adds the write seal and the seal on seals once it has
  // mapped the frame, so this leaves both to it.
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0) {
    *failure = SystemFailure("cannot seal the frame");
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace zidiz::glycin
