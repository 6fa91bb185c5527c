// StorePixel over spans: every decoded pixel reaches the pixel block through
// one of these stores, in plane order. The base layer is written whole; a
// layer above it writes a pixel only where the value differs from its key and
// its tone screen covers the pixel's position. A raw plane is handed over as
// it lies in the data; a run-length plane is expanded into the spans a store
// hands out (see DecodeRunLengthPlane).
#pragma once

#include <cstdint>
#include <cstring>

#include "decoder/picture.h"
#include "decoder/plane_kernels.h"
#include "decoder/run_length_plane.h"

namespace zidiz {

// How many pixels a layer above the base expands before drawing them: small
// enough to stay in the first-level cache. Raw planes are drawn, and the
// data and pixels ahead asked for, a span of this size at a time too.
inline constexpr uint32_t kExpansionSpan = 4096;

namespace detail {

// Asks for the data of the next span, up to `count` bytes from `from`, so as
// not to keep it in the caches: the pixel block, which every layer draws
// over, should stay there from layer to layer.
inline void PrefetchOnce(const uint8_t* from, uint32_t count) {
  const uint32_t reach = count < kExpansionSpan ? count : kExpansionSpan;
  for (uint32_t k = 0; k < reach; k += 64) __builtin_prefetch(from + k, 0, 0);
}

inline void CopyByMemcpy(uint8_t* dst, const uint8_t* src, uint32_t count) { std::memcpy(dst, src, count); }

}  // namespace detail

// Writes the plane straight into the pixel block. Run-length expansion
// overwrites up to kExpansionOverrun bytes past each run, all inside the
// plane or its slack; the slack past the last real pixel is zeroed again. A
// raw plane that is the picture's only layer is copied whole, as no later
// layer reads its pixels here: larger than StreamedCopyThreshold(), streamed
// past the caches, as a cached copy would first read every line of the block
// it overwrites; otherwise by memcpy, which the caches hold and which beats
// copying it a prefetched span at a time.
class BaseLayerStore {
 public:
  // `kernels` copies a large plane past the caches when it is the picture's only layer.
  BaseLayerStore(uint8_t* pixels, uint32_t planeSize, const PlaneKernels& kernels, bool soleLayer = false)
      : out_(pixels),
        planeEnd_(pixels + planeSize),
        copyWhole_(!soleLayer                             ? nullptr
                   : planeSize > StreamedCopyThreshold() ? kernels.copyStreaming
                                                         : detail::CopyByMemcpy) {}

  void StoreBytes(const uint8_t* values, uint32_t count) {
    if (copyWhole_ != nullptr) {
      copyWhole_(out_, values, count);
      out_ += count;
      return;
    }
    while (count > 0) {
      const uint32_t piece = count < kExpansionSpan ? count : kExpansionSpan;
      detail::PrefetchOnce(values + piece, count - piece);
      std::memcpy(out_, values, piece);
      out_ += piece;
      values += piece;
      count -= piece;
    }
  }
  uint8_t* ExpansionBegin() { return out_; }
  const uint8_t* ExpansionLimit() const { return planeEnd_; }
  void Commit(uint8_t* end) {
    out_ = end;
    uint8_t* written = end > planeEnd_ ? end : planeEnd_;
    std::memset(written, 0, static_cast<size_t>(planeEnd_ + kPixelSlack - written));
  }

 private:
  uint8_t* out_;  // the next pixel's byte in the pixel block
  uint8_t* planeEnd_;
  void (*copyWhole_)(uint8_t* dst, const uint8_t* src, uint32_t count);  // null: a span at a time
};

// Drawing nothing, for walking a picture's layout.
class NullStore {
 public:
  void StoreBytes(const uint8_t*, uint32_t) {}
  uint8_t* ExpansionBegin() { return scratch_; }
  const uint8_t* ExpansionLimit() const { return scratch_ + kExpansionSpan; }
  void Commit(uint8_t*) {}

 private:
  uint8_t scratch_[kExpansionSpan + kExpansionOverrun];
};

// Draws a layer above the base onto the pixel block, a span at a time
// through the kernels' blend.
class UpperLayerStore {
 public:
  UpperLayerStore(uint8_t* pixels, const PlaneGeometry& geometry, const LayerHeader& layer,
                  const PlaneKernels& kernels)
      : brush_{pixels, geometry.stride, geometry.height, layer.tone < kMaxTone ? layer.tone : kMaxTone,
               LayerRule{layer.key <= 0xFF, static_cast<uint8_t>(layer.key)}},
        blockSize_(geometry.planeSize + kPixelSlack),
        blendSpan_(kernels.blendSpan),
        drawsNothing_(layer.tone == 0),
        copies_(layer.tone >= kMaxTone && layer.key > 0xFF) {}

  // A raw plane is drawn a span at a time, the pixels below the next span
  // asked for before this one is drawn.
  void StoreBytes(const uint8_t* values, uint32_t count) {
    while (count > 0) {
      const uint32_t piece = count < kExpansionSpan ? count : kExpansionSpan;
      Prefetch(kExpansionSpan);
      detail::PrefetchOnce(values + piece, count - piece);
      Draw(values, piece);
      values += piece;
      count -= piece;
    }
  }
  uint8_t* ExpansionBegin() { return scratch_; }
  const uint8_t* ExpansionLimit() const { return scratch_ + kExpansionSpan; }
  void Commit(uint8_t* end) {
    Draw(scratch_, static_cast<uint32_t>(end - scratch_));
    Prefetch(0);
  }

 private:
  // A run that spills past the plane draws into the slack, and the block's
  // size fits 32 bits, so `at_` does too.
  void Draw(const uint8_t* values, uint32_t count) {
    if (copies_) {
      std::memcpy(brush_.pixels + at_, values, count);
    } else if (!drawsNothing_) {
      blendSpan_(brush_, at_, values, count);
    }
    at_ += count;
  }

  // Asks for the pixels a span will draw over, from `skip` bytes past the next
  // pixel: the next span's while it is expanded (0), or while raw data is
  // drawn, the span's after it (kExpansionSpan).
  void Prefetch(uint32_t skip) const {
    const uint32_t ahead = blockSize_ - at_;
    const uint32_t end = ahead < skip + kExpansionSpan ? ahead : skip + kExpansionSpan;
    for (uint32_t k = skip; k < end; k += 64) __builtin_prefetch(brush_.pixels + at_ + k, 0, 3);
  }

  LayerBrush brush_;
  uint32_t at_ = 0;  // the next pixel, from the block's start
  uint32_t blockSize_;
  void (*blendSpan_)(const LayerBrush& brush, uint32_t at, const uint8_t* values, uint32_t count);
  bool drawsNothing_;
  bool copies_;  // full tone and a key that matches no byte
  alignas(16) uint8_t scratch_[kExpansionSpan + kExpansionOverrun];
};

// Draws the pixel plane at the position of `in` through `store`, expanding a
// run-length plane with `kernels` (see DecodeRunLengthPlane).
template <class Store>
void DecodePixelPlane(ByteReader& in, const LayerHeader& layer, uint32_t planeSize, Store& store,
                      const PlaneKernels& kernels) {
  if ((layer.flags & LAYER_PIXELS_PACKED) != 0) {
    DecodeRunLengthPlane(in, planeSize, store, kernels);
    return;
  }
  const uint8_t* pixels = in.Take(planeSize, PicturePart::pixelPlane);
  if (pixels != nullptr && planeSize > 0) store.StoreBytes(pixels, planeSize);
}

}  // namespace zidiz
