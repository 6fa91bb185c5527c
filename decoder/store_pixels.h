// StorePixel over spans: every decoded pixel reaches the pixel block through
// one of these stores, in plane order. The base layer is written whole; a
// layer above it writes a pixel only where the value differs from its key and
// its tone screen covers the pixel's position. A raw plane is handed over as
// it lies in the data; a run-length plane is expanded into the spans a store
// hands out (see DecodeRunLengthPlane).
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decoder/picture.h"
#include "decoder/run_length_plane.h"
#include "decoder/tone.h"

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
#if defined(__SSE2__)
  const uint32_t reach = count < kExpansionSpan ? count : kExpansionSpan;
  for (uint32_t k = 0; k < reach; k += 64) _mm_prefetch(reinterpret_cast<const char*>(from + k), _MM_HINT_NTA);
#else
  (void)from;
  (void)count;
#endif
}

}  // namespace detail

// A raw plane larger than this, as a picture's only layer, is copied past the
// caches: no later layer reads its pixels here, and a cached copy would first
// read every line of the block it overwrites. Smaller planes are copied
// faster through the caches, which hold them whole.
inline constexpr uint32_t kStreamedPlaneSize = 4u << 20;

namespace detail {

// Copies with streaming stores to 16-byte-aligned pieces of `dst`, the
// unaligned head and the tail copied plainly. `count` is at least 16.
inline void CopyStreaming(uint8_t* dst, const uint8_t* src, uint32_t count) {
#if defined(__SSE2__)
  const auto head = static_cast<uint32_t>(-reinterpret_cast<uintptr_t>(dst) & 15);
  std::memcpy(dst, src, head);
  uint32_t k = head;
  for (; k + 16 <= count; k += 16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k)));
  }
  std::memcpy(dst + k, src + k, count - k);
  _mm_sfence();  // the streamed stores are seen before the block is handed over
#else
  std::memcpy(dst, src, count);
#endif
}

}  // namespace detail

// Writes the plane straight into the pixel block. Run-length expansion
// overwrites up to kExpansionOverrun bytes past each run, all inside the
// plane or its slack; the slack past the last real pixel is zeroed again. A
// large raw plane that is the picture's only layer is streamed past the caches.
class BaseLayerStore {
 public:
  BaseLayerStore(uint8_t* pixels, uint32_t planeSize, bool soleLayer = false)
      : out_(pixels), planeEnd_(pixels + planeSize), streams_(soleLayer && planeSize > kStreamedPlaneSize) {}

  void StoreBytes(const uint8_t* values, uint32_t count) {
    if (streams_) {
      detail::CopyStreaming(out_, values, count);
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
  bool streams_;
};

// Drawing nothing, for walking a picture's layout.
class NullStore {
 public:
  void StoreBytes(const uint8_t*, uint32_t) {}
  uint8_t* ExpansionBegin() { return scratch_; }
  const uint8_t* ExpansionLimit() const { return scratch_ + kExpansionSpan; }
  void Commit(uint8_t*) {}

 private:
  uint8_t scratch_[kExpansionSpan + detail::kExpansionOverrun];
};

namespace detail {

// How a layer above the base draws a row piece: through its key when the key
// is a byte value, and through the screen row `mask` (16 bytes from the
// piece's column phase on, kToneMasks' layout).
struct LayerRule {
  bool keyed;
  uint8_t key;
};

inline void BlendPieceScalar(uint8_t* dst, const uint8_t* src, uint32_t count, const uint8_t* mask, LayerRule rule) {
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t pass = rule.keyed && src[k] == rule.key ? 0x00 : mask[k & 3];
    dst[k] = static_cast<uint8_t>((src[k] & pass) | (dst[k] & ~pass));
  }
}

#if defined(__SSE2__)
inline void Blend16(uint8_t* dst, const uint8_t* src, __m128i mask, __m128i key, bool keyed) {
  const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i below = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
  const __m128i pass = keyed ? _mm_andnot_si128(_mm_cmpeq_epi8(values, key), mask) : mask;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                   _mm_or_si128(_mm_and_si128(pass, values), _mm_andnot_si128(pass, below)));
}
#endif

// `row` is the piece's screen row in kToneMasks, `phase` its first column mod 4.
inline void BlendPiece(uint8_t* dst, const uint8_t* src, uint32_t count, const uint8_t* row, uint32_t phase,
                       LayerRule rule) {
#if defined(__SSE2__)
  if (count >= 16) {
    // The mask's period of 4 divides 16, so one mask serves every block; the
    // last block overlaps the one before it, and drawing a byte twice from
    // the same source gives the same byte.
    const __m128i key = _mm_set1_epi8(static_cast<char>(rule.key));
    const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + phase));
    uint32_t k = 0;
    for (; k + 16 <= count; k += 16) Blend16(dst + k, src + k, mask, key, rule.keyed);
    if (k < count) {
      const uint32_t last = count - 16;
      const __m128i lastMask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + ((phase + last) & 3)));
      Blend16(dst + last, src + last, lastMask, key, rule.keyed);
    }
    return;
  }
#endif
  BlendPieceScalar(dst, src, count, row + phase, rule);
}

}  // namespace detail

// Draws a row piece in 16-byte blocks, where there are any.
struct NarrowBlend {
  static void Piece(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t level, uint32_t screenRow,
                    uint32_t column, detail::LayerRule rule) {
    detail::BlendPiece(dst, src, count, kToneMasks.rows[level][screenRow], column & 3, rule);
  }
};

// Draws a layer above the base onto the pixel block, row piece by row piece
// through `Blend`'s Piece().
template <class Blend = NarrowBlend>
class UpperLayerStore {
 public:
  UpperLayerStore(uint8_t* pixels, const PlaneGeometry& geometry, const LayerHeader& layer)
      : out_(pixels),
        blockEnd_(pixels + geometry.planeSize + kPixelSlack),
        stride_(geometry.stride),
        toneRow_((geometry.height - 1) & 3),
        drawsNothing_(layer.tone == 0),
        copies_(layer.tone >= kMaxTone && layer.key > 0xFF),
        rule_{layer.key <= 0xFF, static_cast<uint8_t>(layer.key)},
        level_(layer.tone < kMaxTone ? layer.tone : kMaxTone) {}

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
  void Draw(const uint8_t* values, uint32_t count) {
    if (drawsNothing_) return Advance(count);
    if (copies_) {
      std::memcpy(out_, values, count);
      return Advance(count);
    }
    while (count > 0) {
      const uint32_t piece = count < stride_ - x_ ? count : stride_ - x_;
      Blend::Piece(out_, values, piece, level_, toneRow_, x_, rule_);
      values += piece;
      count -= piece;
      Advance(piece);
    }
  }

  // Asks for the pixels a span will draw over, from `skip` bytes past the next
  // pixel: the next span's while it is expanded (0), or while raw data is
  // drawn, the span's after it (kExpansionSpan).
  void Prefetch(size_t skip) const {
#if defined(__SSE2__)
    const auto ahead = static_cast<size_t>(blockEnd_ - out_);
    const size_t end = ahead < skip + kExpansionSpan ? ahead : skip + kExpansionSpan;
    for (size_t k = skip; k < end; k += 64) _mm_prefetch(reinterpret_cast<const char*>(out_ + k), _MM_HINT_T0);
#endif
  }

  // Rows are stored bottom first while the screen is anchored at the top row,
  // so the matrix row steps down with every stored row (and keeps stepping for
  // a run that spills past the plane into the slack).
  void Advance(uint32_t count) {
    out_ += count;
    const uint32_t column = x_ + count;
    if (column < stride_) {
      x_ = column;
      return;
    }
    const uint32_t rows = column / stride_;
    x_ = column - rows * stride_;
    toneRow_ = (toneRow_ - rows) & 3;
  }

  uint8_t* out_;  // the next pixel's byte in the pixel block
  const uint8_t* blockEnd_;
  uint32_t stride_;
  uint32_t x_ = 0;
  uint32_t toneRow_;  // the screen row of the current stored row: its y from the top, mod 4
  bool drawsNothing_;
  bool copies_;  // full tone and a key that matches no byte
  detail::LayerRule rule_;
  uint32_t level_;  // the layer's tone, 16 at most
  alignas(16) uint8_t scratch_[kExpansionSpan + detail::kExpansionOverrun];
};

// Draws the pixel plane at the position of `in` through `store`, expanding a
// run-length plane with `expandFast` (see DecodeRunLengthPlaneWith).
template <class Store, class ExpandFast = NarrowExpansion>
void DecodePixelPlane(ByteReader& in, const LayerHeader& layer, uint32_t planeSize, Store& store,
                      ExpandFast&& expandFast = {}) {
  if ((layer.flags & LAYER_PIXELS_PACKED) != 0) {
    DecodeRunLengthPlaneWith(in, planeSize, store, expandFast);
    return;
  }
  const uint8_t* pixels = in.Take(planeSize, PicturePart::pixelPlane);
  if (pixels != nullptr && planeSize > 0) store.StoreBytes(pixels, planeSize);
}

}  // namespace zidiz
