// libFuzzer target: any bytes through InspectPicture and DecodePicture. Both
// must return a clean status without reading outside the input (the
// sanitisers watch), agree on it, release everything on failure, and, for
// small planes, produce exactly what the literal decoder of the tests does.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoder/picture.h"
#include "tests/decoder/reference_decoder.h"

namespace {

using namespace zidiz;

// A few hundred input bytes can describe a plane of gigabytes when there are
// no layers (the bitmap is still that large), and the output block is as
// large as the plane says. Such inputs teach the fuzzer nothing new but cost
// seconds of memset each, so planes above this are skipped.
constexpr uint64_t kLargestPlane = 64ull << 20;
// The literal decoder is one pixel at a time; compare with it only below this.
constexpr uint64_t kLargestComparedPlane = 1ull << 20;

struct Blocks {
  int live = 0;
};

void* Allocate(uint32_t size, void* context) {
  void* block = std::malloc(size);
  if (block != nullptr) ++static_cast<Blocks*>(context)->live;
  return block;
}

void Release(void* block, void* context) {
  if (block != nullptr) --static_cast<Blocks*>(context)->live;
  std::free(block);
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes picture(data, size);
  uint64_t planeSize = 0;
  if (size >= kPictureHeaderSize) {
    const PictureHeader header = ReadPictureHeader(picture);
    planeSize = ((uint64_t{header.width} + 3) & ~uint64_t{3}) * header.height;
    if (planeSize > kLargestPlane) return -1;  // keep it out of the corpus
  }

  uint32_t visited = 0;
  DecodeError inspectError;
  const DecodeStatus inspected = InspectPicture(
      picture, [](const LayerLayout&, void* context) { ++*static_cast<uint32_t*>(context); }, &visited, &inspectError);

  Blocks blocks;
  const BlockAllocator allocator{&Allocate, &Release, &blocks};
  DecodedPicture decoded{};
  DecodeError error;
  const DecodeStatus status = DecodePicture(picture, allocator, &decoded, &error);
  char text[160];
  Check(DescribeError(error, text, sizeof text) > 0 || status == DecodeStatus::ok);

  if (status == DecodeStatus::outOfMemory) {
    Check(blocks.live == 0);
    return 0;
  }
  Check(status == inspected);
  if (status != DecodeStatus::ok) {
    Check(blocks.live == 0);
    Check(error.part == inspectError.part && error.layer == inspectError.layer);
    return 0;
  }
  Check(blocks.live == 2);

  if (planeSize <= kLargestComparedPlane) {
    const testing::ReferenceResult expected = testing::ReferenceDecode(picture);
    Check(expected.status == DecodeStatus::ok);
    Check(expected.layers.size() == visited);
    Check(std::memcmp(decoded.info, expected.info.data(), kInfoBlockSize) == 0);
    Check(std::memcmp(decoded.pixels, expected.pixels.data(), expected.pixels.size()) == 0);
  }
  Release(decoded.pixels, &blocks);
  Release(decoded.info, &blocks);
  return 0;
}
