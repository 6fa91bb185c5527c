// Shared helpers of the decoder tests: an allocator that counts and can fail,
// and a decode call that keeps its result for inspection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <vector>

#include "decoder/picture.h"
#include "tests/reference_decoder/reference_decoder.h"
#include "tools/trnwrite/trnwrite.h"

namespace zidiz::testing {

inline Bytes AsBytes(const std::vector<uint8_t>& bytes) { return Bytes(bytes.data(), bytes.size()); }

// Pixels of a plane, for the small pictures of the tests (size_t may be 32 bits).
inline size_t PlaneBytes(uint32_t width, uint32_t height) {
  return static_cast<size_t>(trnwrite::PlaneSize(width, height));
}

// The first `count` bytes of `bytes`.
inline std::vector<uint8_t> Prefix(const std::vector<uint8_t>& bytes, size_t count) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// Counts requests and live blocks; request number `failAt` (1-based, 0 =
// never) and any request above `largest` bytes fail. Blocks start as 0xCD.
class CountingAllocator {
 public:
  uint32_t failAt = 0;
  uint32_t largest = UINT32_MAX;
  uint32_t requests = 0;
  int live = 0;
  std::vector<uint32_t> sizes;  // of every request, granted or not

  BlockAllocator Get() { return BlockAllocator{&Allocate, &Release, this}; }

 private:
  static void* Allocate(uint32_t size, void* context);
  static void Release(void* block, void* context);
};

// One decode, its blocks copied out and released again.
struct Decoded {
  DecodeStatus status = DecodeStatus::ok;
  DecodeError error;
  PlaneGeometry geometry{};
  std::vector<uint8_t> info;
  std::vector<uint8_t> pixels;  // planeSize + slack
  uint32_t requests = 0;        // allocation requests made
  int liveAfterDecode = 0;      // blocks held by the caller once DecodePicture returned
};

Decoded Decode(Bytes picture, CountingAllocator* allocator = nullptr);
inline Decoded Decode(const std::vector<uint8_t>& picture) { return Decode(AsBytes(picture)); }

std::string Describe(const DecodeError& error);

// A layer of `pixels` at full tone and no key, the writer's defaults.
inline trnwrite::LayerDraft RawLayer(std::vector<uint8_t> pixels) {
  trnwrite::LayerDraft layer;
  layer.pixels = std::move(pixels);
  return layer;
}

// A picture with one layer whose pixel plane is given verbatim.
std::vector<uint8_t> PictureWithPlane(uint32_t width, uint32_t height, std::vector<uint8_t> plane, bool runLength,
                                      std::vector<uint8_t> trailer = {});

// The layers InspectPicture reports.
std::vector<LayerLayout> Inspect(Bytes picture, DecodeStatus* status = nullptr, DecodeError* error = nullptr);

// Decodes and inspects `picture` and compares everything with the literal
// decoder: status and failing part; on success both blocks byte for byte (the
// slack included) and every layer's layout. Also checks that no block stays
// allocated once the caller released what it got.
::testing::AssertionResult MatchesReference(Bytes picture);
inline ::testing::AssertionResult MatchesReference(const std::vector<uint8_t>& picture) {
  return MatchesReference(AsBytes(picture));
}

}  // namespace zidiz::testing
