// Fuzz target: any bytes through DecodePicture and InspectPicture. Neither
// may read outside the input (the sanitisers or valgrind watch). Short data
// is "not a picture" and a plane too large for 32-bit sizes "broken data",
// both before any allocation. A success hands over exactly the two blocks, of
// their sizes, with every byte written; a failure leaves none. Both calls agree,
// and for small planes the blocks equal the literal decoder's of the tests.
// Every layer the walk finds decodes on its own with DecodeLayerPlane. All of
// it runs with the set of plane kernels the input picks (fuzz/harness.h).
// The outcome (status, failure, blocks asked for) is what regressions state.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "decoder/layer_planes.h"
#include "decoder/picture.h"
#include "fuzz/harness.h"
#include "tests/reference_decoder/reference_decoder.h"

namespace {

using namespace zidiz;

// A few hundred input bytes can ask for a pixel block of gigabytes (without
// layers the bitmap is still that large). Such blocks teach the fuzzer nothing
// that smaller ones do not, but cost seconds each, so this allocator refuses
// them and the decoder answers "out of memory" instead.
constexpr uint32_t kLargestBlock = 64u << 20;
// The literal decoder is one pixel at a time; compare with it only below this.
constexpr uint64_t kLargestComparedPlane = 1ull << 20;

// The output blocks of one decode, exactly sized. Without a fill they stay as
// malloc leaves them, so valgrind and MSan report a byte the decoder does not
// write once it is compared; with one, such a byte differs between two decodes.
struct Blocks {
  std::optional<uint8_t> fill;
  uint32_t requests = 0;
  uint32_t sizes[2] = {};
  bool refused = false;
  int live = 0;
};

void* Allocate(uint32_t size, void* context) {
  auto* blocks = static_cast<Blocks*>(context);
  FUZZ_CHECK(blocks->requests < 2);
  blocks->sizes[blocks->requests++] = size;
  if (size > kLargestBlock) {
    blocks->refused = true;
    return nullptr;
  }
  void* block = std::malloc(size);
  FUZZ_CHECK(block != nullptr);
  if (blocks->fill) std::memset(block, *blocks->fill, size);
  ++blocks->live;
  return block;
}

void Release(void* block, void* context) {
  FUZZ_CHECK(block != nullptr);
  --static_cast<Blocks*>(context)->live;
  std::free(block);
}

struct Decoded {
  DecodeStatus status = DecodeStatus::ok;
  DecodeError error;
  DecodedPicture picture{};
  Blocks blocks;
};

void Decode(Bytes input, Decoded* decoded) {
  const BlockAllocator allocator{&Allocate, &Release, &decoded->blocks};
  decoded->status = DecodePicture(input, allocator, &decoded->picture, &decoded->error);
}

void ReleaseBlocks(Decoded* decoded) {
  Release(decoded->picture.pixels, &decoded->blocks);
  Release(decoded->picture.info, &decoded->blocks);
}

struct ExpectedGeometry {
  uint64_t stride;
  uint64_t planeSize;
  bool fits;  // stride, plane and pixel block all fit in 32 bits
};

ExpectedGeometry GeometryOf(Bytes input) {
  const PictureHeader header = ReadPictureHeader(input);
  const uint64_t stride = (uint64_t{header.width} + 3) & ~uint64_t{3};
  const uint64_t planeSize = stride * header.height;
  return {stride, planeSize, stride <= UINT32_MAX && planeSize + kPixelSlack <= UINT32_MAX};
}

// The failures that come before any allocation, and what every outcome leaves allocated.
void CheckStatus(Bytes input, const Decoded& decoded) {
  const bool shorterThanHeader = input.size() < kPictureHeaderSize;
  FUZZ_CHECK((decoded.status == DecodeStatus::notAPicture) == shorterThanHeader);
  if (shorterThanHeader) {
    FUZZ_CHECK(decoded.blocks.requests == 0);
  } else if (!GeometryOf(input).fits) {
    FUZZ_CHECK(decoded.status == DecodeStatus::brokenData && decoded.error.part == PicturePart::geometry);
    FUZZ_CHECK(decoded.blocks.requests == 0);
  }
  FUZZ_CHECK((decoded.status == DecodeStatus::outOfMemory) == decoded.blocks.refused);
  FUZZ_CHECK(decoded.blocks.live == (decoded.status == DecodeStatus::ok ? 2 : 0));
  char text[160];
  FUZZ_CHECK(decoded.status == DecodeStatus::ok || DescribeError(decoded.error, text, sizeof text) > 0);
}

uint32_t CountLayers(Bytes input, DecodeStatus* status, DecodeError* error) {
  uint32_t visited = 0;
  *status = InspectPicture(
      input, [](const LayerLayout&, void* context) { ++*static_cast<uint32_t*>(context); }, &visited, error);
  return visited;
}

bool SameBlocks(const DecodedPicture& a, const uint8_t* info, const uint8_t* pixels) {
  return std::memcmp(a.info, info, kInfoBlockSize) == 0 &&
         std::memcmp(a.pixels, pixels, size_t{a.geometry.planeSize} + kPixelSlack) == 0;
}

// A success: the geometry and the two block sizes, and every byte written.
void CheckBlocks(Bytes input, const Decoded& decoded) {
  const ExpectedGeometry expected = GeometryOf(input);
  const PlaneGeometry& geometry = decoded.picture.geometry;
  FUZZ_CHECK(geometry.stride == expected.stride && geometry.planeSize == expected.planeSize);
  FUZZ_CHECK(decoded.blocks.requests == 2);
  FUZZ_CHECK(decoded.blocks.sizes[0] == kInfoBlockSize && decoded.blocks.sizes[1] == geometry.planeSize + kPixelSlack);

  Decoded filled;
  filled.blocks.fill = 0xA5;
  Decode(input, &filled);
  FUZZ_CHECK(filled.status == DecodeStatus::ok);
  FUZZ_CHECK(SameBlocks(decoded.picture, filled.picture.info, filled.picture.pixels));
  ReleaseBlocks(&filled);
}

bool SmallEnoughToCompare(Bytes input) {
  return input.size() < kPictureHeaderSize || GeometryOf(input).planeSize <= kLargestComparedPlane;
}

void CheckAgainstReference(Bytes input, const Decoded& decoded, uint32_t visitedLayers) {
  const testing::ReferenceResult reference = testing::ReferenceDecode(input);
  FUZZ_CHECK(decoded.status == reference.status);
  if (decoded.status != DecodeStatus::ok) {
    FUZZ_CHECK(decoded.error.part == reference.part && decoded.error.layer == reference.layer);
    return;
  }
  FUZZ_CHECK(reference.layers.size() == visitedLayers);
  FUZZ_CHECK(SameBlocks(decoded.picture, reference.info.data(), reference.pixels.data()));
}

// Each layer's own plane, of a picture that decoded: the layer walk already
// bounded it, so it decodes, and a picture of one layer is that layer's plane.
void CheckLayerPlanes(Bytes input, const Decoded& decoded) {
  std::vector<LayerLayout> layers;
  const auto keep = [](const LayerLayout& layout, void* context) {
    static_cast<std::vector<LayerLayout>*>(context)->push_back(layout);
  };
  FUZZ_CHECK(InspectPicture(input, keep, &layers) == DecodeStatus::ok);
  const PlaneGeometry& geometry = decoded.picture.geometry;
  std::vector<uint8_t> plane(size_t{geometry.planeSize} + kPixelSlack);
  for (const LayerLayout& layer : layers) {
    FUZZ_CHECK(DecodeLayerPlane(input, layer, geometry, plane.data()) == DecodeStatus::ok);
  }
  if (layers.size() == 1) FUZZ_CHECK(std::memcmp(plane.data(), decoded.picture.pixels, geometry.planeSize) == 0);
}

const char* NameOf(DecodeStatus status) {
  constexpr const char* kNames[] = {"ok", "notAPicture", "brokenData", "outOfMemory"};
  const auto index = static_cast<size_t>(status);
  FUZZ_CHECK(index < std::size(kNames));
  return kNames[index];
}

const char* NameOf(PicturePart part) {
  constexpr const char* kNames[] = {"header",      "geometry",     "palette",   "layerHeader",
                                    "layerPalette", "pixelPlane", "maskPlane", "outputBlock"};
  const auto index = static_cast<size_t>(part);
  FUZZ_CHECK(index < std::size(kNames));
  return kNames[index];
}

// The outcome in the words of a regression's .expected file: a success with
// the layers InspectPicture visits, or the failure, and in both the number of
// blocks asked for.
std::string OutcomeOf(const Decoded& decoded, uint32_t visitedLayers) {
  std::string outcome = std::string("status=") + NameOf(decoded.status);
  if (decoded.status == DecodeStatus::ok) {
    outcome += " layers=" + std::to_string(visitedLayers);
  } else {
    outcome += std::string(" part=") + NameOf(decoded.error.part) + " layer=" + std::to_string(decoded.error.layer) +
               " needed=" + std::to_string(decoded.error.needed);
  }
  return outcome + " requests=" + std::to_string(decoded.blocks.requests);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::UseKernelsOf(data, size);
  const auto copy = fuzz::ExactCopy(data, size);
  const Bytes input(copy.get(), size);

  Decoded decoded;
  Decode(input, &decoded);
  CheckStatus(input, decoded);
  if (decoded.status == DecodeStatus::outOfMemory) {
    fuzz::LastOutcome() = OutcomeOf(decoded, 0);
    return 0;
  }

  DecodeStatus inspected{};
  DecodeError inspectError;
  const uint32_t visitedLayers = CountLayers(input, &inspected, &inspectError);
  FUZZ_CHECK(decoded.status == inspected);
  FUZZ_CHECK(decoded.status == DecodeStatus::ok ||
             (decoded.error.part == inspectError.part && decoded.error.layer == inspectError.layer));
  fuzz::LastOutcome() = OutcomeOf(decoded, visitedLayers);
  if (SmallEnoughToCompare(input)) CheckAgainstReference(input, decoded, visitedLayers);
  if (decoded.status == DecodeStatus::ok) {
    CheckBlocks(input, decoded);
    if (SmallEnoughToCompare(input)) CheckLayerPlanes(input, decoded);
    ReleaseBlocks(&decoded);
  }
  return 0;
}
