// The two picture entry points called as a host calls them, with sentinel
// out-parameters and a watch for message boxes, and what came back.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tests/plugin/message_boxes.h"
#include "tests/plugin/plugin_host.h"
#include "tests/plugin/test_support.h"

namespace zidiz::plugin_tests {

// What a host's out-parameters hold before the call.
inline const auto kInfoSentinel = reinterpret_cast<HLOCAL>(0x13572468);
inline const auto kPixelSentinel = reinterpret_cast<HLOCAL>(0x2468ACE0);
constexpr uint8_t kRecordSentinel = 0xCD;
constexpr size_t kRecordBuffer = kRecordSize + 8;  // the record and what follows it

struct PictureCall {
  int result = -99;
  std::vector<SeenBox> boxes;
  bool outUntouched = false;  // both handles still hold their sentinels
  ReturnedBitmap bitmap;      // on success, copied out and freed
};

PictureCall CallGetPicture(LPCSTR source, LONG_PTR offsetOrLength, UINT flag);

struct InfoCall {
  int result = -99;
  std::vector<SeenBox> boxes;
  ByteVector record;  // kRecordBuffer bytes, prefilled with kRecordSentinel
};

InfoCall CallGetPictureInfo(LPCSTR source, LONG_PTR offsetOrLength, UINT flag);

// The record a host receives for a picture of this size: its fields written,
// the bytes between them and after it untouched.
ByteVector ExpectedRecord(uint32_t width, uint32_t height);

// Exactly one error box, of no owner window, with this caption and text and a
// single OK button.
void ExpectOneErrorBox(const std::vector<SeenBox>& boxes, const std::string& caption, const std::string& text);

// A file source that fails with one error box saying `text`, result 1 and the
// out-parameters untouched. Returns the boxes the call showed.
std::vector<SeenBox> ExpectBoxedPictureFailure(LPCSTR source, LONG_PTR offset, const std::string& text);
std::vector<SeenBox> ExpectBoxedInfoFailure(LPCSTR source, LONG_PTR offset, const std::string& text);

}  // namespace zidiz::plugin_tests
