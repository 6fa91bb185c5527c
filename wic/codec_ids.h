// What names the codec to COM, to WIC and to the user; shared by the codec
// and its tests.
#pragma once

#include <windows.h>

namespace zidiz::wic {

// The decoder's class.
inline constexpr CLSID kDecoderClsid = {0x58d4e831, 0xd21b, 0x4d49, {0x88, 0x3a, 0xe6, 0x66, 0xbe, 0x94, 0x84, 0x09}};
// The container format that GetContainerFormat answers.
inline constexpr GUID kContainerFormat = {0x731580dc, 0x587d, 0x4b42, {0x8b, 0xb8, 0xe8, 0x57, 0xef, 0xee, 0xc3, 0x96}};
// The project as WIC's vendor.
inline constexpr GUID kVendor = {0x2d10febb, 0xd64a, 0x422a, {0x8e, 0xdf, 0x2d, 0x17, 0x20, 0x18, 0x48, 0x7f}};

inline constexpr wchar_t kFriendlyName[] = L"Tarnelia Decoder";
inline constexpr wchar_t kFileExtension[] = L".trn";
inline constexpr wchar_t kMimeType[] = L"image/x-tarnelia";

}  // namespace zidiz::wic
