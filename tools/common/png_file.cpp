#include "tools/common/png_file.h"

#include <png.h>

#include <cerrno>
#include <cstddef>
#include <csetjmp>
#include <cstring>

namespace zidiz {
namespace {

struct PngFailure {
  char message[160];
  int savedErrno;
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  failure->savedErrno = errno;
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// The rows to encode: row r from the top starts at first + r * step bytes
// (step is negative for a bottom-up pixel block).
struct PngRows {
  uint32_t width;
  uint32_t height;
  int colourType;
  const png_color* palette;  // 256 entries for PNG_COLOR_TYPE_PALETTE, else null
  const uint8_t* first;
  ptrdiff_t step;
};

// Everything libpng may abandon with a longjmp happens in here, where no local
// has a destructor to skip and none is read after the jump.
bool WritePngStream(png_structp png, png_infop info, const PngRows& rows) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  // libpng refuses sides above a million pixels unless told otherwise.
  png_set_user_limits(png, kPngLargestSide, kPngLargestSide);
  png_set_IHDR(png, info, rows.width, rows.height, 8, rows.colourType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (rows.palette != nullptr) png_set_PLTE(png, info, rows.palette, 256);
  // True-colour rows drawn from a palette repeat exact values, which deflate
  // finds without help: row filters made the layers of the samples larger
  // and slower to write.
  if (rows.colourType != PNG_COLOR_TYPE_PALETTE) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  for (uint32_t row = 0; row < rows.height; ++row) {
    png_write_row(png, rows.first + static_cast<ptrdiff_t>(row) * rows.step);  // libpng takes `width` pixels
  }
  png_write_end(png, info);
  return true;
}

// `rows` must have sides that FitsPng accepts.
bool WritePng(std::FILE* file, const PngRows& rows, std::string* error) {
  PngFailure failure{};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError, OnPngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    *error = "out of memory for the PNG encoder";
    return false;
  }
  png_init_io(png, file);
  const bool written = WritePngStream(png, info, rows);
  png_destroy_write_struct(&png, &info);
  if (written) return true;
  // libpng says only "Write Error" when the stream fails; the system says why.
  if (std::ferror(file) != 0 && failure.savedErrno != 0) {
    *error = std::strerror(failure.savedErrno);
  } else {
    *error = failure.message;
  }
  return false;
}

}  // namespace

bool FitsPng(uint32_t width, uint32_t height, std::string* problem) {
  if (width >= 1 && width <= kPngLargestSide && height >= 1 && height <= kPngLargestSide) return true;
  char text[160];
  std::snprintf(text, sizeof text, "a PNG cannot hold %lu x %lu pixels (each side must be 1 to %lu)",
                static_cast<unsigned long>(width), static_cast<unsigned long>(height),
                static_cast<unsigned long>(kPngLargestSide));
  *problem = text;
  return false;
}

bool WriteIndexedPng(std::FILE* file, const uint8_t* colourTable, const uint8_t* pixels,
                     const PlaneGeometry& geometry, std::string* error) {
  if (!FitsPng(geometry.width, geometry.height, error)) return false;
  png_color palette[256];
  for (int k = 0; k < 256; ++k) {
    palette[k] = png_color{colourTable[4 * k + 2], colourTable[4 * k + 1], colourTable[4 * k + 0]};
  }
  // The pixel block stores the bottom row first. Its offsets stay below
  // planeSize, which fits in 32 bits, so they fit a ptrdiff_t on any target.
  const uint8_t* top = pixels + size_t{geometry.height - 1} * geometry.stride;
  return WritePng(file,
                  PngRows{geometry.width, geometry.height, PNG_COLOR_TYPE_PALETTE, palette, top,
                          -static_cast<ptrdiff_t>(geometry.stride)},
                  error);
}

bool WriteRgbPng(std::FILE* file, const uint8_t* pixels, uint32_t width, uint32_t height, bool withAlpha,
                 std::string* error) {
  if (!FitsPng(width, height, error)) return false;
  const size_t rowBytes = size_t{width} * (withAlpha ? 4 : 3);
  return WritePng(file,
                  PngRows{width, height, withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, nullptr, pixels,
                          static_cast<ptrdiff_t>(rowBytes)},
                  error);
}

}  // namespace zidiz
