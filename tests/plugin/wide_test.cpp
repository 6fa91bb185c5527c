// What only the 64-bit form of the interface can ask: sources, offsets and
// lengths beyond 32 bits, none of them cut down to their low half.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/plugin/calls.h"
#include "tests/plugin/test_support.h"

namespace zidiz::plugin_tests {
namespace {

static_assert(sizeof(LONG_PTR) == 8, "these tests are for the 64-bit module");

constexpr uint64_t k4G = uint64_t{1} << 32;

// Committed memory at a fixed address, so that a pointer's low half can be
// made to look like a handle.
class MemoryAt {
 public:
  explicit MemoryAt(uint64_t address)
      : region_(VirtualAlloc(reinterpret_cast<void*>(address), 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)) {}
  ~MemoryAt() {
    if (region_ != nullptr) VirtualFree(region_, 0, MEM_RELEASE);
  }
  MemoryAt(const MemoryAt&) = delete;
  MemoryAt& operator=(const MemoryAt&) = delete;

  uint8_t* Bytes() const { return static_cast<uint8_t*>(region_); }

 private:
  void* region_;
};

// Pointers whose bits 16 to 31 are all 0: a test of those bits alone would
// take them for file handles and read nothing.
TEST(Wide, RecognitionLooksAtEveryBitAboveTheLow16) {
  for (const uint64_t address : {k4G, 5 * k4G, 0x7F0000000000ull}) {
    SCOPED_TRACE(std::to_string(address));
    const MemoryAt memory(address);
    ASSERT_EQ(reinterpret_cast<uint64_t>(memory.Bytes()), address) << "that address is taken here";
    for (const uint64_t within : {uint64_t{0}, uint64_t{0x1000}}) {
      uint8_t* head = memory.Bytes() + within;
      std::memcpy(head, "TRN", 3);
      EXPECT_EQ(Plugin().isSupported("x.trn", SourceValue(head)), 1);
      head[0] = 't';
      EXPECT_EQ(Plugin().isSupported("x.trn", SourceValue(head)), 0);
    }
  }
}

// A size past 4 GB whose low half (100) is shorter than a header: the picture
// decodes only when the size is taken whole. The picture itself ends well
// before, so nothing past it is read.
TEST(Wide, MemorySizeIsTakenWhole) {
  const ByteVector picture = SimplePicture();
  const GuardedImage image(picture);
  const auto size = static_cast<LONG_PTR>(k4G + 100);
  const PictureCall call = CallGetPicture(MemoryArgument(image.Data()), size, kMemorySource);
  ASSERT_EQ(call.result, 0);
  const PictureCall exact = CallGetPicture(MemoryArgument(image.Data()), image.Size(), kMemorySource);
  ASSERT_EQ(exact.result, 0);
  EXPECT_EQ(call.bitmap.info, exact.bitmap.info);
  EXPECT_EQ(call.bitmap.pixels, exact.bitmap.pixels);
  const InfoCall info = CallGetPictureInfo(MemoryArgument(image.Data()), size, kMemorySource);
  EXPECT_EQ(info.result, 0);
  EXPECT_EQ(info.record, ExpectedRecord(5, 2));
}

// The picture stored past 4 GB in a file. At 4 GB exactly the offset's low
// half is 0, which would read from the start; at 4 GB + 512 it would read
// the zeros at 512. The file's size has a high half too.
TEST(Wide, FileOffsetPast4GB) {
  const ByteVector picture = SimplePicture();
  const PictureCall expected = CallGetPicture(MemoryArgument(picture.data()),
                                              static_cast<LONG_PTR>(picture.size()), kMemorySource);
  ASSERT_EQ(expected.result, 0);
  for (const uint64_t offset : {k4G, k4G + 512}) {
    SCOPED_TRACE(std::to_string(offset));
    const SparseFile file(offset, picture);
    ASSERT_TRUE(file.Made()) << "cannot make a sparse file here";
    const PictureCall call = CallGetPicture(file.Path(), static_cast<LONG_PTR>(offset), kFileSource);
    ASSERT_EQ(call.result, 0);
    EXPECT_TRUE(call.boxes.empty());
    EXPECT_EQ(call.bitmap.info, expected.bitmap.info);
    EXPECT_EQ(call.bitmap.pixels, expected.bitmap.pixels);
    const InfoCall info = CallGetPictureInfo(file.Path(), static_cast<LONG_PTR>(offset), kFileSource);
    EXPECT_EQ(info.result, 0);
    EXPECT_EQ(info.record, ExpectedRecord(5, 2));
    EXPECT_TRUE(FileIsFree(file.Path()));
  }
}

}  // namespace
}  // namespace zidiz::plugin_tests
