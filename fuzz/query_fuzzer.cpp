// Fuzz target: the recognition test and the picture information query on any
// bytes. The recognition test is the magic and reads no more than its three
// bytes; the query reads the size words of the 160-byte header and nothing
// else, leaves its outputs alone when it refuses, and refuses exactly the data
// that DecodePicture calls no picture, with the set of plane kernels the
// input picks (fuzz/harness.h).
#include <cstdint>
#include <memory>

#include "decoder/picture.h"
#include "fuzz/harness.h"

namespace {

using namespace zidiz;

constexpr uint32_t kUntouched = 0xDEADBEEF;
constexpr size_t kWidthAt = 136;
constexpr size_t kHeightAt = 140;

uint32_t LittleEndianWord(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

void CheckRecognition(const uint8_t* data, size_t size) {
  const bool magic = size >= 3 && data[0] == 'T' && data[1] == 'R' && data[2] == 'N';
  FUZZ_CHECK(HasPictureMagic(Bytes(data, size)) == magic);
  const size_t head = size < 3 ? size : 3;
  const auto firstBytes = fuzz::ExactCopy(data, head);
  FUZZ_CHECK(HasPictureMagic(Bytes(firstBytes.get(), head)) == magic);
}

// A copy of just the header in which every byte but the two size words is
// inverted: the query must answer it as it answers the whole data.
std::unique_ptr<uint8_t[]> HeaderWithOtherBytesInverted(const uint8_t* data) {
  auto header = fuzz::ExactCopy(data, kPictureHeaderSize);
  for (size_t k = 0; k < kPictureHeaderSize; ++k) {
    if (k < kWidthAt || k >= kHeightAt + 4) header[k] = static_cast<uint8_t>(~header[k]);
  }
  return header;
}

DecodeStatus CheckSizeQuery(const uint8_t* data, size_t size) {
  uint32_t width = kUntouched;
  uint32_t height = kUntouched;
  const DecodeStatus status = QueryPictureSize(Bytes(data, size), &width, &height);
  if (size < kPictureHeaderSize) {
    FUZZ_CHECK(status == DecodeStatus::notAPicture);
    FUZZ_CHECK(width == kUntouched && height == kUntouched);
    return status;
  }
  FUZZ_CHECK(status == DecodeStatus::ok);
  FUZZ_CHECK(width == LittleEndianWord(data + kWidthAt) && height == LittleEndianWord(data + kHeightAt));

  const auto header = HeaderWithOtherBytesInverted(data);
  uint32_t headerWidth = kUntouched;
  uint32_t headerHeight = kUntouched;
  FUZZ_CHECK(QueryPictureSize(Bytes(header.get(), kPictureHeaderSize), &headerWidth, &headerHeight) ==
             DecodeStatus::ok);
  FUZZ_CHECK(headerWidth == width && headerHeight == height);
  return status;
}

// An allocator that grants nothing keeps the decode cheap whatever size the
// header claims: "not a picture" is decided before any block is asked for.
void* GrantNothing(uint32_t, void*) { return nullptr; }
void ReleaseNothing(void* block, void*) { FUZZ_CHECK(block == nullptr); }

void CheckDecodeAgrees(Bytes input, DecodeStatus queried) {
  const BlockAllocator allocator{&GrantNothing, &ReleaseNothing, nullptr};
  DecodedPicture decoded{};
  const DecodeStatus status = DecodePicture(input, allocator, &decoded);
  FUZZ_CHECK(status != DecodeStatus::ok);
  FUZZ_CHECK((status == DecodeStatus::notAPicture) == (queried == DecodeStatus::notAPicture));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::UseKernelsOf(data, size);
  const auto copy = fuzz::ExactCopy(data, size);
  CheckRecognition(copy.get(), size);
  const DecodeStatus queried = CheckSizeQuery(copy.get(), size);
  CheckDecodeAgrees(Bytes(copy.get(), size), queried);
  return 0;
}
