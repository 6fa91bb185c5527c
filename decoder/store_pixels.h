// StorePixel over spans: every decoded pixel reaches the pixel block through
// one of these stores, in plane order. The base layer is written whole; a
// layer above it writes a pixel only where the value differs from its key and
// its tone screen covers the pixel's position. Spans are handled a row piece
// at a time so the key and screen tests run over whole blocks of bytes.
#pragma once

#include <cstdint>
#include <cstring>

#include "decoder/picture.h"
#include "decoder/tone.h"

namespace zidiz {

struct BaseLayerStore {
  uint8_t* out;  // the next pixel's byte in the pixel block

  void StoreBytes(const uint8_t* values, uint32_t count) {
    std::memcpy(out, values, count);
    out += count;
  }
  void StoreRun(uint8_t value, uint32_t count) {
    std::memset(out, value, count);
    out += count;
  }
};

// Drawing nothing, for walking a picture's layout.
struct NullStore {
  void StoreBytes(const uint8_t*, uint32_t) {}
  void StoreRun(uint8_t, uint32_t) {}
};

namespace detail {

// Blocks short enough that a mask read from any column phase stays in its row.
inline constexpr uint32_t kBlendBlock = 16;
static_assert(kBlendBlock + 3 <= kToneMaskRow && kBlendBlock % 4 == 0);

// dst keeps its byte where the mask is 0 or the source byte is the key.
inline void BlendKeyedBlock(uint8_t* dst, const uint8_t* src, uint32_t count, const uint8_t* mask, uint8_t key) {
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t pass = static_cast<uint8_t>(mask[k] & (src[k] == key ? 0x00 : 0xFF));
    dst[k] = static_cast<uint8_t>((src[k] & pass) | (dst[k] & ~pass));
  }
}

inline void BlendMaskedBlock(uint8_t* dst, const uint8_t* src, uint32_t count, const uint8_t* mask) {
  for (uint32_t k = 0; k < count; ++k) {
    dst[k] = static_cast<uint8_t>((src[k] & mask[k]) | (dst[k] & ~mask[k]));
  }
}

inline void FillMaskedBlock(uint8_t* dst, uint8_t value, uint32_t count, const uint8_t* mask) {
  for (uint32_t k = 0; k < count; ++k) {
    dst[k] = static_cast<uint8_t>((value & mask[k]) | (dst[k] & ~mask[k]));
  }
}

// Fixed-size blocks let the compiler turn each loop into vector code; the
// mask's period of 4 divides the block, so every block reuses the same mask.
inline void BlendKeyed(uint8_t* dst, const uint8_t* src, uint32_t count, const uint8_t* mask, uint8_t key) {
  for (; count >= kBlendBlock; count -= kBlendBlock, dst += kBlendBlock, src += kBlendBlock) {
    BlendKeyedBlock(dst, src, kBlendBlock, mask, key);
  }
  BlendKeyedBlock(dst, src, count, mask, key);
}

inline void BlendMasked(uint8_t* dst, const uint8_t* src, uint32_t count, const uint8_t* mask) {
  for (; count >= kBlendBlock; count -= kBlendBlock, dst += kBlendBlock, src += kBlendBlock) {
    BlendMaskedBlock(dst, src, kBlendBlock, mask);
  }
  BlendMaskedBlock(dst, src, count, mask);
}

inline void FillMasked(uint8_t* dst, uint8_t value, uint32_t count, const uint8_t* mask) {
  for (; count >= kBlendBlock; count -= kBlendBlock, dst += kBlendBlock) {
    FillMaskedBlock(dst, value, kBlendBlock, mask);
  }
  FillMaskedBlock(dst, value, count, mask);
}

}  // namespace detail

class UpperLayerStore {
 public:
  UpperLayerStore(uint8_t* pixels, const PlaneGeometry& geometry, const LayerHeader& layer)
      : out_(pixels),
        stride_(geometry.stride),
        toneRow_((geometry.height - 1) & 3),
        drawsNothing_(layer.tone == 0),
        fullTone_(layer.tone >= kMaxTone),
        keyed_(layer.key <= 0xFF),
        key_(static_cast<uint8_t>(layer.key)),
        masks_(kToneMasks.rows[layer.tone < kMaxTone ? layer.tone : kMaxTone]) {}

  void StoreBytes(const uint8_t* values, uint32_t count) {
    if (drawsNothing_) return Advance(count);
    while (count > 0) {
      const uint32_t piece = RowPiece(count);
      const uint8_t* mask = masks_[toneRow_] + (x_ & 3);
      if (keyed_) {
        detail::BlendKeyed(out_, values, piece, mask, key_);
      } else if (fullTone_) {
        std::memcpy(out_, values, piece);
      } else {
        detail::BlendMasked(out_, values, piece, mask);
      }
      values += piece;
      count -= piece;
      Advance(piece);
    }
  }

  void StoreRun(uint8_t value, uint32_t count) {
    if (drawsNothing_ || (keyed_ && value == key_)) return Advance(count);
    if (fullTone_) {
      std::memset(out_, value, count);
      return Advance(count);
    }
    while (count > 0) {
      const uint32_t piece = RowPiece(count);
      detail::FillMasked(out_, value, piece, masks_[toneRow_] + (x_ & 3));
      count -= piece;
      Advance(piece);
    }
  }

 private:
  uint32_t RowPiece(uint32_t count) const { return count < stride_ - x_ ? count : stride_ - x_; }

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

  uint8_t* out_;
  uint32_t stride_;
  uint32_t x_ = 0;
  uint32_t toneRow_;  // the screen row of the current stored row: its y from the top, mod 4
  bool drawsNothing_;
  bool fullTone_;
  bool keyed_;  // a key above 255 can never match a pixel
  uint8_t key_;
  const uint8_t (*masks_)[kToneMaskRow];  // the layer's level in kToneMasks
};

}  // namespace zidiz
