/*
 * Hands out test data in limited portions or from a buffer, and records how far reading got.
 */
#include "tests/qt-plugin/devices.h"

#include <algorithm>
#include <cstring>

namespace zidiz::testing {

qint64 PipeDevice::readData(char* out, qint64 max) {
  if (handedOut_ == stallAt_) {
    stallAt_ = -1;
    return 0;
  }
  // A read also ends at the stall: chunk 7 and stallAt 10 give 7, 3, 0, then 7 bytes.
  const qint64 count = std::min({max, chunk_, data_.size() - handedOut_, stallAt_ > handedOut_ ? stallAt_ - handedOut_ : max});
  if (count <= 0) return 0;
  std::memcpy(out, data_.constData() + handedOut_, static_cast<size_t>(count));
  handedOut_ += count;
  return count;
}

qint64 CountingBuffer::readData(char* out, qint64 max) {
  const qint64 start = pos();
  const qint64 count = QBuffer::readData(out, max);
  if (count > 0) furthest_ = std::max(furthest_, start + count);
  return count;
}

}  // namespace zidiz::testing
