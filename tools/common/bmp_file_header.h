// The 14-byte BITMAPFILEHEADER that BmpFileBytes puts before the info block
// and pixels, for writers and readers that stream a large bitmap instead of
// holding a second copy of it in memory.
#pragma once

#include <array>
#include <cstdint>

#include "tools/common/bmp_file.h"

namespace zidiz {

inline constexpr uint32_t kBmpPixelOffset = kBmpFileHeaderSize + kBmpInfoBytes;

// bfSize saturates at 4 GiB - 1 for the largest pictures, as in BmpFileBytes.
inline std::array<uint8_t, kBmpFileHeaderSize> BmpFileHeader(uint32_t planeSize) {
  const uint64_t fileSize = uint64_t{kBmpPixelOffset} + planeSize;
  const uint32_t storedSize = fileSize > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(fileSize);
  std::array<uint8_t, kBmpFileHeaderSize> header{'B', 'M'};
  for (int k = 0; k < 4; ++k) {
    header[static_cast<size_t>(2 + k)] = static_cast<uint8_t>(storedSize >> (8 * k));
    header[static_cast<size_t>(10 + k)] = static_cast<uint8_t>(kBmpPixelOffset >> (8 * k));
  }
  return header;
}

}  // namespace zidiz
