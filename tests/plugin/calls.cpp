/*
 * Wraps the two picture entry points so a test gets back everything a call did in one value. Each
 * wrapper plants sentinels in the out-parameters, runs the call under CallWatchingBoxes and stores
 * the result and the boxes seen. The Expect helpers build on the wrappers and compare the outcome
 * with a boxed failure.
 */
#include "tests/plugin/calls.h"

#include <gtest/gtest.h>

namespace zidiz::plugin_tests {
namespace {

int WINAPI ProgressNeverCalled(int, int, LONG_PTR) {
  ADD_FAILURE() << "the progress callback was called";
  return 0;
}

// Least significant byte first: value 0x0205 with size 4 gives 05 02 00 00. The range from at to
// at + size must lie inside bytes, and size must not exceed 8, the width of value.
void PutLe(ByteVector& bytes, size_t at, uint64_t value, size_t size) {
  for (size_t k = 0; k < size; ++k) bytes[at + k] = static_cast<uint8_t>(value >> (8 * k));
}

const std::string kPictureCaption = "zidiz:GetPicture";
const std::string kInfoCaption = "zidiz:GetPictureInfo";

}  // namespace

PictureCall CallGetPicture(LPCSTR source, LONG_PTR offsetOrLength, UINT flag) {
  PictureCall call;
  HLOCAL info = kInfoSentinel;
  HLOCAL pixels = kPixelSentinel;
  call.result = CallWatchingBoxes(
      [&] {
        return Plugin().getPicture(source, offsetOrLength, flag, &info, &pixels, ProgressNeverCalled, 0x1234);
      },
      &call.boxes);
  call.outUntouched = info == kInfoSentinel && pixels == kPixelSentinel;
  // Ownership of both blocks passes to the test only here. If both sentinels are still in place
  // there is nothing to take, and they must not be treated as real blocks even when the result is
  // 0.
  if (call.result == 0 && !call.outUntouched) call.bitmap = TakeBlocks(info, pixels);
  return call;
}

InfoCall CallGetPictureInfo(LPCSTR source, LONG_PTR offsetOrLength, UINT flag) {
  InfoCall call;
  call.record.assign(kRecordBuffer, kRecordSentinel);
  call.result = CallWatchingBoxes(
      [&] { return Plugin().getPictureInfo(source, offsetOrLength, flag, call.record.data()); }, &call.boxes);
  return call;
}

ByteVector ExpectedRecord(uint32_t width, uint32_t height) {
  ByteVector record(kRecordBuffer, kRecordSentinel);
  PutLe(record, 0, 0, 4);       // left
  PutLe(record, 4, 0, 4);       // top
  PutLe(record, 8, width, 4);
  PutLe(record, 12, height, 4);
  PutLe(record, 16, 1, 2);      // x_density
  PutLe(record, 18, 1, 2);      // y_density
  PutLe(record, 20, 8, 2);      // colorDepth
  // The handle is 4 bytes wide in a 32-bit build and 8 in a 64-bit one.
  PutLe(record, kRecordHandleOffset, 0, sizeof(HLOCAL));  // hInfo: null
  return record;
}

void ExpectOneErrorBox(const std::vector<SeenBox>& boxes, const std::string& caption, const std::string& text) {
  // ASSERT leaves this function when the count is wrong, so boxes[0] is never read from an empty
  // vector; the caller still carries on.
  ASSERT_EQ(boxes.size(), 1u) << "message boxes shown";
  EXPECT_EQ(boxes[0].caption, caption);
  EXPECT_EQ(boxes[0].text, text);
  EXPECT_TRUE(boxes[0].errorIcon) << "the box does not show the error icon";
  EXPECT_FALSE(boxes[0].owned) << "the box has an owner window";
  EXPECT_EQ(boxes[0].buttons, std::vector<std::string>{"OK"});
}

std::vector<SeenBox> ExpectBoxedPictureFailure(LPCSTR source, LONG_PTR offset, const std::string& text) {
  const PictureCall call = CallGetPicture(source, offset, kFileSource);
  EXPECT_EQ(call.result, 1);
  EXPECT_TRUE(call.outUntouched);
  ExpectOneErrorBox(call.boxes, kPictureCaption, text);
  return call.boxes;
}

std::vector<SeenBox> ExpectBoxedInfoFailure(LPCSTR source, LONG_PTR offset, const std::string& text) {
  const InfoCall call = CallGetPictureInfo(source, offset, kFileSource);
  EXPECT_EQ(call.result, 1);
  // Comparing the whole buffer also catches a write past the end of the record.
  EXPECT_EQ(call.record, ByteVector(kRecordBuffer, kRecordSentinel));
  ExpectOneErrorBox(call.boxes, kInfoCaption, text);
  return call.boxes;
}

}  // namespace zidiz::plugin_tests
