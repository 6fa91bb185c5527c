// bmp2png: turns a BMP in the layout the plug-in's bitmap is saved in (as
// trnconv and the plug-in's host tool write it) into the indexed PNG that
// trnconv writes from the same picture. The BMP comes from outside, so every
// header field and the file's size must be exactly what that layout holds.
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "decoder/picture.h"
#include "tools/common/bmp_file.h"
#include "tools/common/command_line.h"
#include "fileio/file_io.h"
#include "fileio/png_file.h"

namespace zidiz {
namespace {

constexpr const char* kUsage =
    "usage: bmp2png [--keep-palette] IN.bmp|- OUT.png|-   - is standard input or output\n"
    "       bmp2png --help | --version\n"
    "options:\n"
    "  --keep-palette  the bitmap's whole colour table in its order and each\n"
    "                  pixel's stored index, 8 bits a pixel, for archives\n";

uint32_t Le16(const uint8_t* at) { return uint32_t{at[0]} | uint32_t{at[1]} << 8; }

struct Field {
  const char* name;
  uint32_t offset;
  uint32_t size;  // 2 or 4
  uint32_t expected;
};

// Everything but the size fields and the picture's width and height, which the
// file's length is checked against below.
constexpr Field kFixedFields[] = {
    {"bfReserved1", 6, 2, 0},   {"bfReserved2", 8, 2, 0},     {"bfOffBits", 10, 4, kBmpPixelOffset},
    {"biSize", 14, 4, 40},      {"biPlanes", 26, 2, 1},       {"biBitCount", 28, 2, 8},
    {"biCompression", 30, 4, 0}, {"biSizeImage", 34, 4, 0},   {"biXPelsPerMeter", 38, 4, 1},
    {"biYPelsPerMeter", 42, 4, 1}, {"biClrUsed", 46, 4, 256}, {"biClrImportant", 50, 4, 0},
};

// Empty when `file` is such a bitmap; otherwise what is wrong with it.
std::string CheckBitmap(const std::vector<uint8_t>& file, PlaneGeometry* geometry) {
  char text[200];
  if (file.size() < kBmpPixelOffset) {
    std::snprintf(text, sizeof text, "%zu bytes, shorter than the %" PRIu32 " bytes of the headers and colour table",
                  file.size(), kBmpPixelOffset);
    return text;
  }
  if (file[0] != 'B' || file[1] != 'M') return "no \"BM\" signature";
  for (const Field& field : kFixedFields) {
    const uint8_t* at = file.data() + field.offset;
    const uint32_t value = field.size == 2 ? Le16(at) : ReadLe32(at);
    if (value != field.expected) {
      std::snprintf(text, sizeof text, "%s is %" PRIu32 ", expected %" PRIu32, field.name, value, field.expected);
      return text;
    }
  }
  // The plug-in writes the picture's unsigned width and height as they are.
  const uint32_t width = ReadLe32(file.data() + 18);
  const uint32_t height = ReadLe32(file.data() + 22);
  if (!ComputePlaneGeometry(width, height, geometry)) {
    std::snprintf(text, sizeof text, "%" PRIu32 " x %" PRIu32 " pixels do not fit in 32 bits", width, height);
    return text;
  }
  const uint64_t expectedSize = uint64_t{kBmpPixelOffset} + geometry->planeSize;
  if (file.size() != expectedSize) {
    std::snprintf(text, sizeof text,
                  "%zu bytes, expected %" PRIu64 " for %" PRIu32 " x %" PRIu32 " pixels (rows of %" PRIu32 " bytes)",
                  file.size(), expectedSize, width, height, geometry->stride);
    return text;
  }
  const uint32_t storedSize = ReadLe32(file.data() + 2);
  const uint32_t expectedStored = ReadLe32(BmpFileHeader(geometry->planeSize).data() + 2);
  if (storedSize != expectedStored) {
    std::snprintf(text, sizeof text, "bfSize is %" PRIu32 ", expected %" PRIu32, storedSize, expectedStored);
    return text;
  }
  return {};
}

// True when `path` ends in .png, case aside.
bool NamesPng(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".png";
}

int Main(int argc, char** argv) {
  SetUpProcess();
  CommandLine line("bmp2png", kUsage);
  bool keepPalette = false;
  line.Flag("--keep-palette", &keepPalette);
  if (const std::optional<int> done = line.Parse(argc, argv)) return *done;
  if (line.operands().size() != 2) return line.UsageError("give one bitmap and one output file");
  const std::string in = line.operands()[0];
  const std::string outPath = line.operands()[1];
  if (outPath != "-" && !NamesPng(outPath)) {
    return line.UsageError(outPath + ": the output's name must end in .png (or be - for standard output)");
  }
  std::vector<uint8_t> file;
  std::string error;
  if (!ReadWholeFile(in, &file, &error)) {
    std::fprintf(stderr, "%s: %s\n", ShownName(in).c_str(), error.c_str());
    return 1;
  }
  PlaneGeometry geometry{};
  const std::string problem = CheckBitmap(file, &geometry);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s: not a bitmap of the plug-in's layout: %s\n", ShownName(in).c_str(), problem.c_str());
    return 1;
  }
  if (!FitsPng(geometry.width, geometry.height, &error)) {
    std::fprintf(stderr, "%s: cannot be written as %s: %s\n", ShownName(in).c_str(), ShownName(outPath).c_str(),
                 error.c_str());
    return 1;
  }
  // The info block and the pixels as the decoder hands them over.
  const DecodedPicture bitmap{file.data() + kBmpFileHeaderSize, file.data() + kBmpPixelOffset, geometry};
  const auto writePng = keepPalette ? WriteKeptPalettePng : WriteIndexedPng;
  bool written = false;
  if (outPath == "-") {
    written = writePng(stdout, bitmap, &error) && std::fflush(stdout) == 0;
    if (!written && error.empty()) error = std::strerror(errno);
  } else {
    OutputFile out;
    written = out.Open(outPath, &error) && writePng(out.stream(), bitmap, &error) &&
              out.Commit(&error);
  }
  if (!written) {
    std::fprintf(stderr, "%s: cannot write: %s\n", ShownName(outPath).c_str(), error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace zidiz

int main(int argc, char** argv) { return zidiz::FinishStandardOutput("bmp2png", zidiz::Main(argc, argv)); }
