// The bitmap exactly as a host receives it from the plug-in, as a .bmp file:
// BITMAPFILEHEADER, bytes 0 to 1063 of the info block, then the plane's pixels
// (bottom-up, filler columns included). trnconv and spihost both write this
// layout so that their files can be compared byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace zidiz {

inline constexpr uint32_t kBmpFileHeaderSize = 14;
inline constexpr uint32_t kBmpInfoBytes = 1064;  // BITMAPINFOHEADER + 256 RGBQUADs
inline constexpr uint32_t kBmpPixelOffset = kBmpFileHeaderSize + kBmpInfoBytes;

// The 14-byte BITMAPFILEHEADER alone, for writers and readers that stream a
// large bitmap instead of holding a second copy of it. bfSize saturates at
// 4 GiB - 1 for the largest pictures.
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

inline std::vector<uint8_t> BmpFileBytes(const uint8_t* info, const uint8_t* pixels, uint32_t planeSize) {
  const auto header = BmpFileHeader(planeSize);
  std::vector<uint8_t> file(header.begin(), header.end());
  file.reserve(size_t{kBmpPixelOffset} + planeSize);
  file.insert(file.end(), info, info + kBmpInfoBytes);
  file.insert(file.end(), pixels, pixels + planeSize);
  return file;
}

}  // namespace zidiz
