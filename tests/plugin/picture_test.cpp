// GetPictureInfo and GetPicture from a file, from a file at an offset, and
// from memory; the record a host receives; the decoder's failure codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/plugin/calls.h"
#include "tests/plugin/test_support.h"
#include "tools/trnwrite/trnwrite.h"

namespace zidiz::plugin_tests {
namespace {

uint32_t Le32(const ByteVector& bytes, size_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}
uint32_t Le16(const ByteVector& bytes, size_t at) { return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8; }

// One way of handing the same picture to the plug-in.
struct Source {
  std::string what;
  ByteVector bytes;  // the file's or the memory image's bytes
  bool memory;
  LONG_PTR offset = 0;   // file sources
  UINT flag;
  const char* directory = "";  // file sources: where the file lies
};

// The picture as a file, as a file at 512 and at 70000 behind other bytes (at
// 0 and 512 also on a network drive, copied rather than mapped), and as
// memory, under several flags whose low three bits choose the same kind.
std::vector<Source> SourcesOf(const ByteVector& picture) {
  const ByteVector behind = AtOffset(picture, 512);
  // A view of a file starts on a multiple of 64 KB: here, 4464 bytes before the picture.
  const ByteVector farBehind = AtOffset(picture, 70000);
  return {
      {"file", picture, false, 0, 0},
      {"file, flag 8", picture, false, 0, 8},
      {"file, flag 16", picture, false, 0, 16},
      {"file, flag 0xFFFFFFF8", picture, false, 0, 0xFFFFFFF8u},
      {"file at offset 512", behind, false, 512, 0},
      {"file at offset 70000", farBehind, false, 70000, 0},
      {"file on a network drive", picture, false, 0, 0, kNetworkDrive},
      {"file at offset 512 on a network drive", behind, false, 512, 0, kNetworkDrive},
      {"memory, flag 1", picture, true, 0, 1},
      {"memory, flag 7", picture, true, 0, 7},
      {"memory, flag 9", picture, true, 0, 9},
      {"memory, flag 0xFFFFFFFF", picture, true, 0, 0xFFFFFFFFu},
  };
}

// Runs `check` with the source's arguments: a file it writes, or the bytes
// placed against an inaccessible page so that any read past argument 2 faults.
template <class Check>
void WithSource(const Source& source, Check&& check) {
  if (source.memory) {
    const GuardedImage image(source.bytes);
    check(MemoryArgument(image.Data()), image.Size(), source.flag, static_cast<const char*>(nullptr));
  } else {
    const TempFile file(source.bytes, source.directory);
    check(file.Path(), source.offset, source.flag, file.Path());
  }
}

TEST(PictureInfo, FillsThePackedRecordFromEverySource) {
  for (const Source& source : SourcesOf(SimplePicture())) {
    SCOPED_TRACE(source.what);
    WithSource(source, [](LPCSTR argument, LONG_PTR offsetOrLength, UINT flag, const char* path) {
      const InfoCall call = CallGetPictureInfo(argument, offsetOrLength, flag);
      EXPECT_EQ(call.result, 0);
      EXPECT_TRUE(call.boxes.empty());
      // hInfo null, nothing written outside the fields.
      EXPECT_EQ(call.record, ExpectedRecord(5, 2));
      if (path != nullptr) {
        EXPECT_TRUE(FileIsFree(path)) << "the file was left open";
      }
    });
  }
}

TEST(PictureInfo, ReadsOnlyTheSizeFromTheHeader) {
  // Not "TRN", odd flags, no layers: answered from offsets 136 and 140 all
  // the same, and exactly the header is enough.
  ByteVector header(160, 0xEE);
  std::memcpy(header.data(), "XYZ", 3);
  for (size_t k = 0; k < 4; ++k) {
    header[136 + k] = static_cast<uint8_t>(320 >> (8 * k));
    header[140 + k] = static_cast<uint8_t>(200 >> (8 * k));
  }
  const GuardedImage image(header);
  const InfoCall call = CallGetPictureInfo(MemoryArgument(image.Data()), image.Size(), kMemorySource);
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(call.record, ExpectedRecord(320, 200));

  // A file source honours its offset: at 0 the filler is read as the header.
  const TempFile file(AtOffset(SimplePicture(), 512));
  EXPECT_EQ(CallGetPictureInfo(file.Path(), 0, kFileSource).record, ExpectedRecord(0x55555555, 0x55555555));
  EXPECT_EQ(CallGetPictureInfo(file.Path(), 512, kFileSource).record, ExpectedRecord(5, 2));
}

void ExpectSimpleBitmap(const ReturnedBitmap& bitmap) {
  ASSERT_TRUE(bitmap.freed) << "the blocks are not LocalFree-able";
  // BITMAPINFOHEADER, 256 colours, 4 spare bytes.
  ASSERT_EQ(bitmap.info.size(), 1068u);
  EXPECT_EQ(Le32(bitmap.info, 0), 40u);
  EXPECT_EQ(Le32(bitmap.info, 4), 5u);
  EXPECT_EQ(Le32(bitmap.info, 8), 2u);
  EXPECT_EQ(Le16(bitmap.info, 12), 1u);
  EXPECT_EQ(Le16(bitmap.info, 14), 8u);
  EXPECT_EQ(Le32(bitmap.info, 16), 0u);
  EXPECT_EQ(Le32(bitmap.info, 20), 0u);
  EXPECT_EQ(Le32(bitmap.info, 24), 1u);
  EXPECT_EQ(Le32(bitmap.info, 28), 1u);
  EXPECT_EQ(Le32(bitmap.info, 32), 256u);
  EXPECT_EQ(Le32(bitmap.info, 36), 0u);
  const ByteVector palette = trnwrite::MakePalette(1);
  EXPECT_EQ(ByteVector(bitmap.info.begin() + 40, bitmap.info.begin() + 1064), palette);
  // The plane (stride 8, filler columns included) and 256 bytes of slack.
  ASSERT_EQ(bitmap.pixels.size(), 16u + 256u);
  for (size_t k = 0; k < 16; ++k) EXPECT_EQ(bitmap.pixels[k], k + 1) << "pixel " << k;
}

// Else the network drive's sources would be mapped like the others.
TEST(GetPicture, TheTestsNetworkDriveIsOne) { EXPECT_EQ(GetDriveTypeA(kNetworkDrive), UINT{DRIVE_REMOTE}); }

TEST(GetPicture, DecodesFromEverySource) {
  for (const Source& source : SourcesOf(SimplePicture())) {
    SCOPED_TRACE(source.what);
    WithSource(source, [](LPCSTR argument, LONG_PTR offsetOrLength, UINT flag, const char* path) {
      const PictureCall call = CallGetPicture(argument, offsetOrLength, flag);
      ASSERT_EQ(call.result, 0);
      EXPECT_TRUE(call.boxes.empty());
      ASSERT_FALSE(call.outUntouched);
      ExpectSimpleBitmap(call.bitmap);
      if (path != nullptr) {
        EXPECT_TRUE(FileIsFree(path)) << "the file was left open";
      }
    });
  }
}

TEST(GetPicture, LayeredPictureIsTheSameFromEverySource) {
  const ByteVector picture = LayeredPicture();
  std::optional<ReturnedBitmap> first;
  for (const Source& source : SourcesOf(picture)) {
    SCOPED_TRACE(source.what);
    WithSource(source, [&](LPCSTR argument, LONG_PTR offsetOrLength, UINT flag, const char*) {
      const PictureCall call = CallGetPicture(argument, offsetOrLength, flag);
      ASSERT_EQ(call.result, 0);
      ASSERT_TRUE(call.bitmap.freed);
      ASSERT_EQ(call.bitmap.pixels.size(), 112u + 256u);
      if (!first) {
        first = call.bitmap;
        return;
      }
      EXPECT_EQ(call.bitmap.info, first->info);
      EXPECT_EQ(call.bitmap.pixels, first->pixels);
    });
  }
  // The top layer (tone 12) reaches the picture: its 200s show through.
  ASSERT_TRUE(first);
  EXPECT_NE(std::count(first->pixels.begin(), first->pixels.begin() + 112, 200), 0);
}

// Argument 2 of a memory source is the image's size: the same bytes cut
// shorter by it are a broken picture, not one read on past the cut.
TEST(GetPicture, MemorySizeBoundsTheDecode) {
  const ByteVector picture = SimplePicture();
  const GuardedImage whole(picture);
  EXPECT_EQ(CallGetPicture(MemoryArgument(whole.Data()), whole.Size(), kMemorySource).result, 0);
  const PictureCall cut = CallGetPicture(MemoryArgument(whole.Data()), whole.Size() - 1, kMemorySource);
  EXPECT_EQ(cut.result, 3);
  EXPECT_TRUE(cut.outUntouched);
}

struct FailureCase {
  std::string what;
  ByteVector bytes;
  bool memory;
  LONG_PTR offsetOrLength;  // file: the offset; memory: the size handed in (-1: the bytes' own size)
  int pictureResult;
  int infoResult;
};

// The decoder's failures are answered with the interface's codes, without a
// message box; the host's out-parameters stay as they were, and files are
// closed.
TEST(DecoderFailures, ReturnCodesWithoutABox) {
  const ByteVector picture = SimplePicture();
  const ByteVector truncated(picture.begin(), picture.end() - 1);
  const ByteVector huge = HugeLayerlessPicture();
  const LONG_PTR size = static_cast<LONG_PTR>(picture.size());
  std::vector<FailureCase> cases = {
      {"memory shorter than a header", ByteVector(picture.begin(), picture.begin() + 159), true, -1, 2, 2},
      {"memory of size 0", picture, true, 0, 2, 2},
      {"memory of negative size", picture, true, -5, 2, 2},
      {"memory ending inside the plane", truncated, true, -1, 3, 0},
      {"empty file", ByteVector{}, false, 0, 2, 2},
      {"file shorter than a header", ByteVector(100, 'T'), false, 0, 2, 2},
      {"offset leaving less than a header", picture, false, size - 159, 2, 2},
      {"offset at the very end", picture, false, size, 2, 2},
      {"file ending inside the plane", truncated, false, 0, 3, 0},
  };
  if (kHugeBlocksFail) {
    cases.push_back({"memory, a plane larger than memory", huge, true, -1, 4, 0});
    cases.push_back({"file, a plane larger than memory", huge, false, 0, 4, 0});
  }
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.memory) {
      const GuardedImage image(c.bytes);
      const LONG_PTR length = c.offsetOrLength == -1 ? image.Size() : c.offsetOrLength;
      const PictureCall call = CallGetPicture(MemoryArgument(image.Data()), length, kMemorySource);
      EXPECT_EQ(call.result, c.pictureResult);
      EXPECT_TRUE(call.outUntouched);
      EXPECT_TRUE(call.boxes.empty());
      const InfoCall info = CallGetPictureInfo(MemoryArgument(image.Data()), length, kMemorySource);
      EXPECT_EQ(info.result, c.infoResult);
      EXPECT_TRUE(info.boxes.empty());
      if (c.infoResult != 0) {
        EXPECT_EQ(info.record, ByteVector(kRecordBuffer, kRecordSentinel));
      }
    } else {
      const TempFile file(c.bytes);
      const PictureCall call = CallGetPicture(file.Path(), c.offsetOrLength, kFileSource);
      EXPECT_EQ(call.result, c.pictureResult);
      EXPECT_TRUE(call.outUntouched);
      EXPECT_TRUE(call.boxes.empty());
      const InfoCall info = CallGetPictureInfo(file.Path(), c.offsetOrLength, kFileSource);
      EXPECT_EQ(info.result, c.infoResult);
      EXPECT_TRUE(info.boxes.empty());
      if (c.infoResult != 0) {
        EXPECT_EQ(info.record, ByteVector(kRecordBuffer, kRecordSentinel));
      }
      EXPECT_TRUE(FileIsFree(file.Path())) << "the file was left open";
    }
  }
}

}  // namespace
}  // namespace zidiz::plugin_tests
