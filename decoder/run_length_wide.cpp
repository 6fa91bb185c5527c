#include "decoder/run_length_wide.h"

#include <cstring>

#include "decoder/tone.h"

#if defined(__x86_64__) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define ZIDIZ_WIDE_PLANES 1
#include <immintrin.h>
// Only these functions are built for the wide instructions, so no inline
// function shared with the rest of the decoder is (the linker could keep
// that copy for every caller).
#define WIDE __attribute__((target("avx512f,avx512bw,bmi,bmi2")))
#endif

namespace zidiz {

#if defined(ZIDIZ_WIDE_PLANES)
namespace {

// A window is 63 token starts; bit 63 of its pair bits is a stop. Its pair
// test reads bytes 0 to 64, a run's count byte lies at 64 at most, and
// singles are copied in whole 64-byte loads from start 62 at most.
constexpr uint32_t kWindow = 63;
constexpr uint64_t kWindowStop = uint64_t{1} << kWindow;
constexpr uint32_t kWindowReach = 62 + 64;

// Every level's screen as bit masks of 64 pixels, [level][screen row][first
// column mod 4]: bit k for the pixel k further on. Built by the compiler.
struct ToneScreens {
  uint64_t bits[kToneLevels][4][4];
};
constexpr ToneScreens kToneScreens = [] {
  ToneScreens screens{};
  for (uint32_t level = 0; level < kToneLevels; ++level) {
    for (uint32_t row = 0; row < 4; ++row) {
      for (uint32_t phase = 0; phase < 4; ++phase) {
        for (uint32_t k = 0; k < 64; ++k) {
          if (kToneMatrix[row][(phase + k) & 3] <= level) screens.bits[level][row][phase] |= uint64_t{1} << k;
        }
      }
    }
  }
  return screens;
}();

// Writes the base layer's pixels in whole 64-byte stores that may run past
// the token's end; later tokens overwrite that, and past the plane it lands
// in the slack, which Finish() zeroes again beyond the last pixel.
class BaseDraw {
 public:
  BaseDraw(uint8_t* pixels, uint32_t planeSize) : out_(pixels), planeEnd_(pixels + planeSize) {}

  // `count` singles from `from`, fewer than 64, ending inside the plane; 64 bytes readable there.
  WIDE void CopyAhead(const uint8_t* from, uint32_t count) {
    _mm512_storeu_si512(out_, _mm512_loadu_si512(from));
    out_ += count;
  }
  // A run starting inside the plane: up to 63 bytes past it are overwritten.
  WIDE void FillAhead(uint8_t value, uint32_t count) {
    const __m512i fill = _mm512_set1_epi8(static_cast<char>(value));
    _mm512_storeu_si512(out_, fill);
    for (uint32_t k = 64; k < count; k += 64) _mm512_storeu_si512(out_ + (k < count - 64 ? k : count - 64), fill);
    out_ += count;
  }
  // The exact forms for the plane's and the data's last tokens.
  void CopyExact(const uint8_t* from, uint32_t count) {
    std::memcpy(out_, from, count);
    out_ += count;
  }
  void FillExact(uint8_t value, uint32_t count) {
    std::memset(out_, value, count);
    out_ += count;
  }
  void Finish() {
    uint8_t* written = out_ > planeEnd_ ? out_ : planeEnd_;
    std::memset(written, 0, static_cast<size_t>(planeEnd_ + kPixelSlack - written));
  }

 private:
  uint8_t* out_;
  uint8_t* planeEnd_;
};

// How many pixels of a layer above the base are expanded before they are
// drawn: small enough to stay in the first-level cache.
constexpr uint32_t kSpan = 4096;
// A token begun just before the span's end may be a window of singles or a
// run of 255, and its last store may run 63 bytes on.
constexpr uint32_t kSpanOverrun = 64 + 255 + 64;

// Expands a layer above the base into a small span, as the base layer is
// expanded into the pixel block, and draws each filled span in one pass of
// 64-pixel blocks: a pixel is replaced where the layer's value differs from
// its key and its screen covers the position.
class UpperDraw {
 public:
  UpperDraw(uint8_t* scratch, uint8_t* pixels, const PlaneGeometry& geometry, const LayerHeader& layer)
      : span_(scratch),
        out_(pixels),
        blockEnd_(pixels + geometry.planeSize + kPixelSlack),
        stride_(geometry.stride),
        row_((geometry.height - 1) & 3),
        keyed_(layer.key <= 0xFF),
        key_(static_cast<uint8_t>(layer.key)),
        screen_(kToneScreens.bits[layer.tone < kMaxTone ? layer.tone : kMaxTone]) {}

  WIDE void CopyAhead(const uint8_t* from, uint32_t count) {
    _mm512_storeu_si512(span_ + filled_, _mm512_loadu_si512(from));
    Filled(count);
  }
  WIDE void FillAhead(uint8_t value, uint32_t count) {
    const __m512i fill = _mm512_set1_epi8(static_cast<char>(value));
    uint8_t* at = span_ + filled_;
    _mm512_storeu_si512(at, fill);
    for (uint32_t k = 64; k < count; k += 64) _mm512_storeu_si512(at + (k < count - 64 ? k : count - 64), fill);
    Filled(count);
  }
  WIDE void CopyExact(const uint8_t* from, uint32_t count) {
    std::memcpy(span_ + filled_, from, count);
    Filled(count);
  }
  WIDE void FillExact(uint8_t value, uint32_t count) { FillAhead(value, count); }
  WIDE void Finish() { Draw(); }

 private:
  WIDE void Filled(uint32_t count) {
    filled_ += count;
    if (filled_ >= kSpan) Draw();
  }

  // Draws the filled span, row piece by row piece, then asks for the pixels
  // the next span will draw over while it is expanded.
  WIDE void Draw() {
    const uint8_t* from = span_;
    uint32_t count = filled_;
    while (count > 0) {
      const uint32_t piece = count < stride_ - x_ ? count : stride_ - x_;
      DrawPiece(out_, from, piece);
      out_ += piece;
      from += piece;
      count -= piece;
      x_ += piece;
      if (x_ == stride_) {
        // Rows are stored bottom first while the screen is anchored at the
        // top row, so the screen row steps down with every stored row (and
        // keeps stepping for a run that spills past the plane into the slack).
        x_ = 0;
        row_ = (row_ - 1) & 3;
      }
    }
    filled_ = 0;
    const auto ahead = static_cast<size_t>(blockEnd_ - out_);
    const size_t reach = ahead < kSpan ? ahead : kSpan;
    for (size_t k = 0; k < reach; k += 64) _mm_prefetch(reinterpret_cast<const char*>(out_ + k), _MM_HINT_T0);
  }

  WIDE void Draw64(uint8_t* dst, const uint8_t* src, uint64_t screen) const {
    const __m512i values = _mm512_loadu_si512(src);
    const uint64_t shown =
        keyed_ ? _mm512_mask_cmpneq_epi8_mask(screen, values, _mm512_set1_epi8(static_cast<char>(key_))) : screen;
    _mm512_storeu_si512(dst, _mm512_mask_blend_epi8(shown, _mm512_loadu_si512(dst), values));
  }

  // `count` pixels of the current row from `src` onto `dst`. The screen's
  // period of 4 divides 64, so one screen serves every block; the last block
  // overlaps the one before it, and drawing a pixel twice from the same
  // source gives the same pixel.
  WIDE void DrawPiece(uint8_t* dst, const uint8_t* src, uint32_t count) const {
    const uint64_t* rowScreens = screen_[row_];
    const uint64_t screen = rowScreens[x_ & 3];
    if (screen == 0) return;  // no cell of this screen row is covered
    if (count < 64) {
      const uint64_t within = _bzhi_u64(~uint64_t{0}, count);
      const __m512i values = _mm512_maskz_loadu_epi8(within, src);
      uint64_t shown = screen & within;
      if (keyed_) shown = _mm512_mask_cmpneq_epi8_mask(shown, values, _mm512_set1_epi8(static_cast<char>(key_)));
      _mm512_mask_storeu_epi8(dst, shown, values);
      return;
    }
    uint32_t k = 0;
    for (; k + 64 <= count; k += 64) Draw64(dst + k, src + k, screen);
    if (k < count) {
      const uint32_t last = count - 64;
      Draw64(dst + last, src + last, rowScreens[(x_ + last) & 3]);
    }
  }

  uint8_t* span_;  // kSpan + kSpanOverrun bytes
  uint32_t filled_ = 0;
  uint8_t* out_;  // the next pixel's byte in the pixel block
  const uint8_t* blockEnd_;
  uint32_t stride_;
  uint32_t x_ = 0;
  uint32_t row_;  // the screen row of the current stored row: its y from the top, mod 4
  bool keyed_;
  uint8_t key_;
  const uint64_t (*screen_)[4];  // the layer's level in kToneScreens
};

// The token walk of DecodeRunLengthPlane, a window of 63 bytes at a time
// while kWindowReach bytes remain, then one token at a time. The end test
// comes only before a token.
// `draw` is the walk's own copy, so that its position stays in registers.
template <class Draw>
WIDE bool WalkTokens(ByteReader& in, uint32_t planeSize, Draw draw) {
  const uint8_t* const start = in.Here();
  const uint8_t* const end = start + in.Remaining();
  const uint8_t* at = start;
  uint32_t left = planeSize;
  while (left > 0 && static_cast<size_t>(end - at) >= kWindowReach) {
    const __m512i here = _mm512_loadu_si512(at);
    const __m512i next = _mm512_loadu_si512(at + 1);
    const uint64_t pairs = (_mm512_cmpeq_epi8_mask(here, next) & (kWindowStop - 1)) | kWindowStop;
    uint32_t cur = 0;
    while (true) {
      const auto singles = static_cast<uint32_t>(_tzcnt_u64(pairs >> cur));
      if (singles != 0) {
        if (singles >= left) goto exact;  // the plane ends among them
        draw.CopyAhead(at + cur, singles);
        left -= singles;
        cur += singles;
        if (cur == kWindow) break;
      }
      const uint32_t count = at[cur + 2] + (at[cur + 2] == 0 ? 1u : 0u);  // 0 and 1 both mean one
      draw.FillAhead(at[cur], count);
      cur += 3;
      if (count >= left) {
        left = 0;
        goto exact;
      }
      left -= count;
      if (cur >= kWindow) break;  // the run's count byte lay past the window
    }
    at += cur;
    continue;
  exact:
    at += cur;
    break;
  }
  // The plane's and the data's last tokens. The pair test never reaches past
  // the data: a byte with nothing after it is a single, and so is the plane's
  // final pixel when its count byte would lie past the data.
  while (left > 0) {
    const auto available = static_cast<size_t>(end - at);
    if (available == 0 || (available == 2 && at[1] == at[0] && left > 1)) {
      in.Fail(uint64_t{in.Pos()} + static_cast<uint64_t>(at - start) + (available == 0 ? 1 : 3),
              PicturePart::pixelPlane);
      return false;
    }
    if (available < 3 || at[1] != at[0]) {
      draw.CopyExact(at, 1);
      ++at;
      --left;
      continue;
    }
    const uint32_t count = at[2] >= 2 ? at[2] : 1;
    draw.FillExact(at[0], count);
    at += 3;
    left = count >= left ? 0 : left - count;
  }
  draw.Finish();
  in.Advance(static_cast<size_t>(at - start));
  return true;
}

}  // namespace

bool HasWidePlanes() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("bmi2");
  }();
  return has;
}

bool DecodeRunLengthBaseWide(ByteReader& in, uint8_t* pixels, uint32_t planeSize) {
  BaseDraw draw(pixels, planeSize);
  return WalkTokens(in, planeSize, draw);
}

bool DecodeRunLengthUpperWide(ByteReader& in, uint8_t* pixels, const PlaneGeometry& geometry,
                              const LayerHeader& layer) {
  alignas(64) uint8_t span[kSpan + kSpanOverrun];
  UpperDraw draw(span, pixels, geometry, layer);
  return WalkTokens(in, geometry.planeSize, draw);
}

#else

bool HasWidePlanes() { return false; }
bool DecodeRunLengthBaseWide(ByteReader&, uint8_t*, uint32_t) { return false; }
bool DecodeRunLengthUpperWide(ByteReader&, uint8_t*, const PlaneGeometry&, const LayerHeader&) { return false; }

#endif

}  // namespace zidiz
