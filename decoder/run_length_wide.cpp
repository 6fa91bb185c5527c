#include "decoder/run_length_wide.h"

#include "decoder/run_length_plane.h"
#include "decoder/store_pixels.h"
#include "decoder/tone.h"

#if defined(ZIDIZ_WIDE_PLANES)
#include <immintrin.h>
// Only these functions are built for the wide instructions, so no inline
// function shared with the rest of the decoder is (the linker could keep
// that copy for every caller).
#define WIDE __attribute__((target("avx512f,avx512bw,bmi,bmi2")))
#endif

namespace zidiz {

#if defined(ZIDIZ_WIDE_PLANES)
namespace {

// Singles are found 63 at a time; bit 63 of a window's pair bits is a stop.
// From a token start, the window's pair test reads 65 bytes and its copy 64,
// and a run reads 3.
constexpr uint32_t kWindow = 63;
constexpr uint64_t kWindowStop = uint64_t{1} << kWindow;
constexpr uint32_t kWindowReach = 65;
// Tokens begun before a span's limit write at most 254 bytes past it.
static_assert(detail::kExpansionOverrun >= 255);

// ExpandTokensFast with 64-byte stores, while kWindowReach bytes of data
// remain. A token is a run where its first byte equals the next; that test
// waits for no earlier token, so a run after a run costs no bit scan and its
// start is the previous start plus 3. Singles are found a window at a time:
// up to 63, the pairs of the next 64 bytes compared at once, copied in one
// store. A run of up to 64 pixels is one store, a longer one stores up to one
// ending at its end. A token is taken only when it starts inside the plane
// and the span (`room` pixels from `dst`), its singles all inside them too.
// Stores past a token's end are overwritten by the next tokens or, past the
// plane's end, land in the slack (at most index planeSize + 253).
struct WideExpansion {
  // A run longer than its first store.
  WIDE static void FillRest(uint8_t* run, __m512i fill, uint32_t count) {
    for (uint32_t k = 64; k < count; k += 64) _mm512_storeu_si512(run + (k < count - 64 ? k : count - 64), fill);
  }

  WIDE uint8_t* operator()(detail::TokenScan& scan, uint8_t* dst, const uint8_t* limit) const {
    if (static_cast<size_t>(scan.end - scan.at) < kWindowReach) return dst;
    const auto span = static_cast<size_t>(limit - dst);
    const size_t room = scan.left < span ? scan.left : span;
    const uint8_t* const last = scan.end - kWindowReach;  // the last token start taken here
    const uint8_t* at = scan.at;
    size_t produced = 0;
    while (at <= last) {
      if (at[0] != at[1]) {
        const uint64_t pairs = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at), _mm512_loadu_si512(at + 1));
        const auto singles = static_cast<uint32_t>(__builtin_ctzll((pairs & (kWindowStop - 1)) | kWindowStop));
        if (produced + singles >= room) break;
        _mm512_storeu_si512(dst + produced, _mm512_loadu_si512(at));
        if (singles == kWindow) {
          // A window of nothing but singles: the next start is a known step
          // on, not one that waits for this window's bit scan.
          produced += kWindow;
          at += kWindow;
          continue;
        }
        produced += singles;
        at += singles;
        if (at > last) break;
      } else if (produced >= room) {
        break;
      }
      const uint32_t count = at[2] + (at[2] == 0 ? 1u : 0u);  // 0 and 1 both mean one
      const __m512i fill = _mm512_set1_epi8(static_cast<char>(at[0]));
      _mm512_storeu_si512(dst + produced, fill);
      if (count > 64) [[unlikely]] FillRest(dst + produced, fill, count);
      produced += count;
      at += 3;
    }
    scan.at = at;
    scan.left = produced >= scan.left ? 0 : scan.left - static_cast<uint32_t>(produced);
    return dst + produced;
  }
};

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

// Draws a row piece in 64-pixel blocks: a pixel is replaced where the layer's
// value differs from its key and its screen covers the position, by masked
// stores, which leave the other pixels alone without reading them.
struct WideBlend {
  WIDE static void Block(uint8_t* dst, const uint8_t* src, uint64_t screen, detail::LayerRule rule) {
    const __m512i values = _mm512_loadu_si512(src);
    const uint64_t shown =
        rule.keyed ? _mm512_mask_cmpneq_epi8_mask(screen, values, _mm512_set1_epi8(static_cast<char>(rule.key)))
                   : screen;
    _mm512_mask_storeu_epi8(dst, shown, values);
  }

  // The screen's period of 4 divides 64, so one screen serves every block; the
  // last block overlaps the one before it, and drawing a pixel twice from the
  // same source gives the same pixel. A piece shorter than a block is drawn
  // with masked loads and stores, which touch its own bytes only.
  WIDE static void Piece(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t level, uint32_t screenRow,
                         uint32_t column, detail::LayerRule rule) {
    const uint64_t* screens = kToneScreens.bits[level][screenRow];
    const uint64_t screen = screens[column & 3];
    if (screen == 0) return;  // no cell of this screen row is covered
    if (count < 64) {
      const uint64_t within = (uint64_t{1} << count) - 1;  // count < 64
      const __m512i values = _mm512_maskz_loadu_epi8(within, src);
      uint64_t shown = screen & within;
      if (rule.keyed) shown = _mm512_mask_cmpneq_epi8_mask(shown, values, _mm512_set1_epi8(static_cast<char>(rule.key)));
      _mm512_mask_storeu_epi8(dst, shown, values);
      return;
    }
    uint32_t k = 0;
    for (; k + 64 <= count; k += 64) Block(dst + k, src + k, screen, rule);
    if (k < count) {
      const uint32_t last = count - 64;
      Block(dst + last, src + last, screens[(column + last) & 3], rule);
    }
  }
};

}  // namespace

bool HasWidePlanes() {
  static const bool has = [] {
    __builtin_cpu_init();
    // Every feature the wide functions are built for, as a hypervisor may
    // offer any mix of them.
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  }();
  return has;
}

void DecodePixelPlaneWide(ByteReader& in, const LayerLayout& layer, uint8_t* pixels, const PlaneGeometry& geometry,
                          bool soleLayer) {
  if (layer.index == 0) {
    BaseLayerStore store(pixels, geometry.planeSize, soleLayer);
    DecodePixelPlane(in, layer.header, geometry.planeSize, store, WideExpansion{});
    return;
  }
  UpperLayerStore<WideBlend> store(pixels, geometry, layer.header);
  DecodePixelPlane(in, layer.header, geometry.planeSize, store, WideExpansion{});
}

#else

bool HasWidePlanes() { return false; }
void DecodePixelPlaneWide(ByteReader&, const LayerLayout&, uint8_t*, const PlaneGeometry&, bool) {}

#endif

}  // namespace zidiz
