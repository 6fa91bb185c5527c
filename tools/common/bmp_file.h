// The bitmap exactly as a host receives it from the plug-in, as a .bmp file:
// BITMAPFILEHEADER, bytes 0 to 1063 of the info block, then the plane's pixels
// (bottom-up, filler columns included). trnconv and spihost both write this
// layout so that their files can be compared byte for byte.
#pragma once

#include <cstdint>
#include <vector>

namespace zidiz {

inline constexpr uint32_t kBmpFileHeaderSize = 14;
inline constexpr uint32_t kBmpInfoBytes = 1064;  // BITMAPINFOHEADER + 256 RGBQUADs

inline std::vector<uint8_t> BmpFileBytes(const uint8_t* info, const uint8_t* pixels, uint32_t planeSize) {
  const uint32_t offBits = kBmpFileHeaderSize + kBmpInfoBytes;
  const uint64_t fileSize = uint64_t{offBits} + planeSize;
  const uint32_t storedSize = fileSize > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(fileSize);
  std::vector<uint8_t> file;
  file.reserve(static_cast<size_t>(fileSize));
  const auto put16 = [&](uint32_t v) { for (int k = 0; k < 2; ++k) file.push_back(static_cast<uint8_t>(v >> (8 * k))); };
  const auto put32 = [&](uint32_t v) { for (int k = 0; k < 4; ++k) file.push_back(static_cast<uint8_t>(v >> (8 * k))); };
  file.push_back('B');
  file.push_back('M');
  put32(storedSize);
  put16(0);
  put16(0);
  put32(offBits);
  file.insert(file.end(), info, info + kBmpInfoBytes);
  file.insert(file.end(), pixels, pixels + planeSize);
  return file;
}

}  // namespace zidiz
