// The one bounded cursor over a picture's bytes. Every read of the layer walk
// goes through it, so `pos <= size` is kept here and nowhere else. The first
// failure sticks: later reads fail too, and the record keeps the part of the
// picture that ran out and the data length its read needed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/picture.h"

namespace zidiz {

class ByteReader {
 public:
  explicit ByteReader(Bytes data) : data_(data) {}

  size_t Pos() const { return pos_; }
  size_t Remaining() const { return data_.size() - pos_; }
  const uint8_t* Here() const { return data_.data() + pos_; }
  bool Failed() const { return failed_; }
  PicturePart FailedPart() const { return failedPart_; }
  uint64_t Needed() const { return needed_; }

  // The next `count` bytes, without moving on; null when they are not all there.
  const uint8_t* Peek(uint64_t count, PicturePart part) {
    if (failed_ || count > Remaining()) {
      Fail(uint64_t{pos_} + count, part);
      return nullptr;
    }
    return Here();
  }
  // The next `count` bytes, moving past them; null when they are not all there.
  const uint8_t* Take(uint64_t count, PicturePart part) {
    const uint8_t* bytes = Peek(count, part);
    if (bytes != nullptr) pos_ += static_cast<size_t>(count);
    return bytes;
  }
  bool Skip(uint64_t count, PicturePart part) { return Take(count, part) != nullptr; }

  // For a scanner that reads what remains itself: it moves on by what it
  // consumed (at most Remaining()), or reports the length it needed.
  void Advance(size_t count) { pos_ += count < Remaining() ? count : Remaining(); }
  void Fail(uint64_t needed, PicturePart part) {
    if (failed_) return;
    failed_ = true;
    failedPart_ = part;
    needed_ = needed;
  }

 private:
  Bytes data_;
  size_t pos_ = 0;
  bool failed_ = false;
  PicturePart failedPart_ = PicturePart::header;
  uint64_t needed_ = 0;
};

}  // namespace zidiz
