#include "tools/common/png_file.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "decoder/host_view.h"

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

// Everything libpng may abandon with a longjmp happens in here, where no local
// has a destructor to skip and none is read after the jump.
bool WritePngStream(png_structp png, png_infop info, const png_color* palette, const DecodedPicture& picture) {
  const PlaneGeometry& geometry = picture.geometry;
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  // libpng refuses sides above a million pixels unless told otherwise.
  png_set_user_limits(png, kPngLargestSide, kPngLargestSide);
  png_set_IHDR(png, info, geometry.width, geometry.height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, palette, 256);
  png_write_info(png, info);
  for (uint32_t row = 0; row < geometry.height; ++row) {
    png_write_row(png, TopDownRow(picture.pixels, geometry, row));  // libpng takes `width` bytes: no filler
  }
  png_write_end(png, info);
  return true;
}

// The same for 8-bit RGB rows, or RGBA ones with `alpha`, top row first,
// 3 or 4 bytes a pixel without filler, each from `rows`.
bool WriteTrueColourPngStream(png_structp png, png_infop info, uint32_t width, uint32_t height, bool alpha,
                              PngRows rows, void* context) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_user_limits(png, kPngLargestSide, kPngLargestSide);
  png_set_IHDR(png, info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // A picture's layers are drawn from its palette and repeat exact values,
  // which deflate finds without help: row filters made the samples' layers
  // larger and slower to write.
  if (alpha) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  for (uint32_t row = 0; row < height; ++row) png_write_row(png, rows(row, context));
  png_write_end(png, info);
  return true;
}

struct HeldRows {
  const uint8_t* pixels;
  size_t rowBytes;
};

const uint8_t* HeldRow(uint32_t row, void* context) {
  const auto* held = static_cast<const HeldRows*>(context);
  return held->pixels + row * held->rowBytes;
}

// Runs `write` on a fresh libpng writer to `file` and turns its failure into
// a reason.
template <typename Write>
bool WriteWithLibpng(std::FILE* file, std::string* error, Write write) {
  PngFailure failure{};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError, OnPngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    *error = "out of memory for the PNG encoder";
    return false;
  }
  png_init_io(png, file);
  const bool written = write(png, info);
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

bool WriteIndexedPng(std::FILE* file, const DecodedPicture& picture, std::string* error) {
  if (!FitsPng(picture.geometry.width, picture.geometry.height, error)) return false;
  const RgbColours colours = ColoursAsRgb(picture);
  png_color palette[256];
  for (size_t k = 0; k < 256; ++k) palette[k] = png_color{colours[3 * k], colours[3 * k + 1], colours[3 * k + 2]};
  return WriteWithLibpng(file, error, [&](png_structp png, png_infop info) {
    return WritePngStream(png, info, palette, picture);
  });
}

bool WriteRgbPng(std::FILE* file, const uint8_t* rgb, uint32_t width, uint32_t height, std::string* error) {
  if (!FitsPng(width, height, error)) return false;
  HeldRows held{rgb, size_t{width} * 3};
  return WriteWithLibpng(file, error, [&](png_structp png, png_infop info) {
    return WriteTrueColourPngStream(png, info, width, height, false, HeldRow, &held);
  });
}

bool WriteRgbaPng(std::FILE* file, uint32_t width, uint32_t height, PngRows rows, void* context,
                  std::string* error) {
  if (!FitsPng(width, height, error)) return false;
  return WriteWithLibpng(file, error, [&](png_structp png, png_infop info) {
    return WriteTrueColourPngStream(png, info, width, height, true, rows, context);
  });
}

}  // namespace zidiz
