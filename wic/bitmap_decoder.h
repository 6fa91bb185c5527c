// The codec's IWICBitmapDecoder and its one IWICBitmapFrameDecode.
#pragma once

#include <windows.h>

namespace zidiz::wic {

// A new decoder, answered as `iid`.
HRESULT CreateBitmapDecoder(REFIID iid, void** result);

}  // namespace zidiz::wic
