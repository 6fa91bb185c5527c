/*
 * Bridges the tests and the decoder's block-based calls. Decode lends DecodePicture a counting
 * allocator, copies the blocks of a successful decode into vectors and hands the blocks back, so a
 * test holds only values. Inspect gathers the layers InspectPicture reports through its callback.
 * MatchesReference runs both on one picture and stops at the first difference from
 * ReferenceDecode, so a later comparison can rely on the earlier ones having passed.
 */
#include "tests/decoder/test_support.h"

#include <cstdlib>
#include <cstring>

namespace zidiz::testing {

// The request is counted and its size recorded before any refusal, so failed requests show up in
// both. The counter is already raised when it meets failAt: 1 refuses the first request, and 0
// matches none.
void* CountingAllocator::Allocate(uint32_t size, void* context) {
  auto* self = static_cast<CountingAllocator*>(context);
  ++self->requests;
  self->sizes.push_back(size);
  if (self->requests == self->failAt || size > self->largest) return nullptr;
  // malloc(0) may return null, which would look like a failed request, so an empty block still
  // takes one byte.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  ++self->live;
  // Fresh memory is often zero already; garbage shows bytes the decoder leaves unwritten.
  std::memset(block, 0xCD, size);
  return block;
}

// A null block leaves the count alone, matching free, which ignores null. live therefore drops
// only for real blocks.
void CountingAllocator::Release(void* block, void* context) {
  auto* self = static_cast<CountingAllocator*>(context);
  if (block != nullptr) --self->live;
  std::free(block);
}

Decoded Decode(Bytes picture, CountingAllocator* allocator) {
  CountingAllocator local;
  // A test that passes its own allocator can set limits beforehand and read the counters
  // afterwards; otherwise a fresh one serves this call alone. The BlockAllocator points at it, so
  // it has to outlive the releases below.
  CountingAllocator* used = allocator != nullptr ? allocator : &local;
  const BlockAllocator blocks = used->Get();
  Decoded result;
  DecodedPicture picture_out{};
  result.status = DecodePicture(picture, blocks, &picture_out, &result.error);
  result.requests = used->requests;
  // Taken before the releases below, so after a success it counts the blocks handed to the caller,
  // and after a failure whatever the decoder left behind.
  result.liveAfterDecode = used->live;
  // The output blocks are read and released only on success. After a failure nothing is freed
  // here, so a leaked block stays visible in live.
  if (result.status == DecodeStatus::ok) {
    result.geometry = picture_out.geometry;
    result.info.assign(picture_out.info, picture_out.info + kInfoBlockSize);
    // The plane size is widened before the slack is added, so the sum is formed in size_t. The
    // slack is copied too, because tests compare what runs spill into it.
    result.pixels.assign(picture_out.pixels, picture_out.pixels + size_t{picture_out.geometry.planeSize} + kPixelSlack);
    blocks.release(picture_out.pixels, blocks.context);
    blocks.release(picture_out.info, blocks.context);
  }
  return result;
}

// Asks for the length first, with no buffer, then writes into a string one byte longer and cuts
// that byte off again.
std::string Describe(const DecodeError& error) {
  const size_t length = DescribeError(error, nullptr, 0);
  std::string text(length + 1, '\0');
  DescribeError(error, text.data(), text.size());
  text.resize(length);
  return text;
}

// The plane bytes go in as already encoded pixels; runLength selects the layer's encoding and does
// not convert them. That lets a test supply planes that end in the middle of a token.
std::vector<uint8_t> PictureWithPlane(uint32_t width, uint32_t height, std::vector<uint8_t> plane, bool runLength,
                                      std::vector<uint8_t> trailer) {
  trnwrite::PictureDraft draft;
  draft.width = width;
  draft.height = height;
  trnwrite::LayerDraft layer;
  layer.pixelEncoding = runLength ? trnwrite::PixelEncoding::runLength : trnwrite::PixelEncoding::raw;
  layer.encodedPixels = std::move(plane);
  draft.layers.push_back(std::move(layer));
  draft.trailer = std::move(trailer);
  return trnwrite::WritePicture(draft);
}

std::vector<LayerLayout> Inspect(Bytes picture, DecodeStatus* status, DecodeError* error) {
  std::vector<LayerLayout> layers;
  // The lambda captures nothing and reaches the vector through context. Layers reported before a
  // failure stay in the result, so a caller can check how far the walk got.
  const DecodeStatus result = InspectPicture(
      picture, [](const LayerLayout& layout, void* context) { static_cast<std::vector<LayerLayout>*>(context)->push_back(layout); },
      &layers, error);
  if (status != nullptr) *status = result;
  return layers;
}

::testing::AssertionResult MatchesReference(Bytes picture) {
  const ReferenceResult expected = ReferenceDecode(picture);
  CountingAllocator allocator;
  const Decoded decoded = Decode(picture, &allocator);
  // Decode has already released the blocks of a success, so anything still live was left by the
  // decoder, whether it succeeded or failed.
  if (allocator.live != 0) return ::testing::AssertionFailure() << allocator.live << " blocks left allocated";
  if (decoded.status != expected.status) {
    return ::testing::AssertionFailure() << "status " << StatusText(decoded.status) << " (" << Describe(decoded.error)
                                         << "), expected " << StatusText(expected.status);
  }
  if (decoded.status != DecodeStatus::ok) {
    if (decoded.error.part != expected.part || decoded.error.layer != expected.layer) {
      return ::testing::AssertionFailure() << "failed at \"" << Describe(decoded.error) << "\", expected part "
                                           << static_cast<int>(expected.part) << " of layer " << expected.layer;
    }
    // Broken data must report the whole picture's size as the length; for other failures the
    // length is not compared.
    if (decoded.status == DecodeStatus::brokenData && decoded.error.length != picture.size()) {
      return ::testing::AssertionFailure() << "error length " << decoded.error.length;
    }
  } else {
    if (decoded.geometry.width != expected.width || decoded.geometry.height != expected.height ||
        decoded.geometry.stride != expected.stride || decoded.geometry.planeSize != expected.planeSize) {
      return ::testing::AssertionFailure() << "geometry differs";
    }
    if (decoded.info != expected.info) return ::testing::AssertionFailure() << "info block differs";
    if (decoded.pixels != expected.pixels) {
      size_t k = 0;
      while (decoded.pixels[k] == expected.pixels[k]) ++k;
      return ::testing::AssertionFailure() << "pixel " << k << " is " << int{decoded.pixels[k]} << ", expected "
                                           << int{expected.pixels[k]} << " (plane of " << expected.planeSize
                                           << ", stride " << expected.stride << ")";
    }
  }
  DecodeStatus status{};
  DecodeError error;
  const std::vector<LayerLayout> layers = Inspect(picture, &status, &error);
  // Inspecting allocates nothing, so its only refusal before the walk is the header.
  if (status != expected.status) {
    return ::testing::AssertionFailure() << "inspect status " << StatusText(status) << ", expected "
                                         << StatusText(expected.status);
  }
  if (status != DecodeStatus::ok && (error.part != expected.part || error.layer != expected.layer)) {
    return ::testing::AssertionFailure() << "inspect failed at \"" << Describe(error) << "\"";
  }
  // Compared for failed pictures as well: the layers visited before the failure must agree in
  // number and layout with the literal decoder's.
  if (layers.size() != expected.layers.size()) {
    return ::testing::AssertionFailure() << "inspect visited " << layers.size() << " layers, expected "
                                         << expected.layers.size();
  }
  for (size_t k = 0; k < layers.size(); ++k) {
    const LayerLayout& got = layers[k];
    const ReferenceLayer& want = expected.layers[k];
    if (got.index != k || got.header.headerSize != want.header.headerSize || got.header.flags != want.header.flags ||
        got.header.key != want.header.key || got.header.tone != want.header.tone ||
        got.headerStart != want.headerStart || got.paletteStart != want.paletteStart ||
        got.pixelStart != want.pixelStart || got.maskStart != want.maskStart || got.end != want.end) {
      return ::testing::AssertionFailure() << "layout of layer " << k << " differs: mask at " << got.maskStart
                                           << " (expected " << want.maskStart << "), end " << got.end << " (expected "
                                           << want.end << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace zidiz::testing
