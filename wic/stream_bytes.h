// A stream's bytes, all of them, in memory of their own: the last byte ends
// the last readable page and the page after it is never readable, so that a
// read past the end faults at once instead of taking another object's bytes.
#pragma once

#include <objidl.h>

#include <cstddef>
#include <cstdint>

#include "decoder/picture.h"

namespace zidiz::wic {

class StreamBytes {
 public:
  StreamBytes() = default;
  StreamBytes(StreamBytes&& other) noexcept;
  StreamBytes& operator=(StreamBytes&& other) noexcept;
  ~StreamBytes();

  // Reads `stream` from its start to its end. The size the stream states is
  // taken only as a first guess: a network stream, say, hands over fewer
  // bytes a call than asked, and the end is where a read hands over none.
  // The stream's own failure, or E_OUTOFMEMORY when the bytes do not fit.
  HRESULT ReadWhole(IStream* stream);

  Bytes data() const { return Bytes(region_ + start_, size_); }
  // Gives the memory back.
  void Release();

 private:
  // Room for `capacity` bytes ending at the readable end; false when there is none.
  bool Reserve(size_t capacity);
  HRESULT ReadInto(IStream* stream);

  uint8_t* region_ = nullptr;
  size_t readable_ = 0;  // committed bytes at the region's start
  size_t start_ = 0;     // where the bytes begin; they run to readable_ once read
  size_t size_ = 0;
};

}  // namespace zidiz::wic
