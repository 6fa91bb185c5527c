// PNG output: the indexed picture of a decoded picture, shared by trnconv and
// bmp2png so that both write the same image from the same bitmap; 8-bit RGB
// for trnthumb and thumbnails; 8-bit RGBA for a picture's layers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "decoder/picture.h"

namespace zidiz {

// PNG sides run from 1 to 2^31 - 1 pixels.
inline constexpr uint32_t kPngLargestSide = 0x7FFFFFFF;

// False, with the reason in `problem`, when a picture of this size cannot be a PNG.
bool FitsPng(uint32_t width, uint32_t height, std::string* problem);

// Writes a decoded picture to `file` as a PNG of exactly its colours, top
// row first, without the filler columns, as small as a few trials of
// libpng's row filters and deflate strategies make it: the palette holds the
// colours up to the highest index used (or only the colours used, under new
// indices, when that is smaller or allows fewer bits a pixel), at 1, 2, 4 or
// 8 bits a pixel; a picture of greys only is written as grey levels without
// a palette. The same pixels and colours always give the same bytes. Only
// the colour table and the rows are read, so a bitmap of the same layout
// without the spare bytes and the slack can be written too.
// False, with the reason in `error`, when the size does not fit a PNG or the
// writing fails; the file then holds an unfinished image.
bool WriteIndexedPng(std::FILE* file, const DecodedPicture& picture, std::string* error);

// Writes a decoded picture as WriteIndexedPng does, but keeping its colours
// as they are (--keep-palette): the palette is the picture's whole table of
// 256 colours in its order, the grey ramp for a picture without one, and
// each pixel is its stored index at 8 bits, whatever a smaller form would be.
bool WriteKeptPalettePng(std::FILE* file, const DecodedPicture& picture, std::string* error);

// Writes `width` x `height` 8-bit RGB pixels, `rgb` holding the rows top row
// first, 3 bytes a pixel and no filler. Fails as WriteIndexedPng does.
bool WriteRgbPng(std::FILE* file, const uint8_t* rgb, uint32_t width, uint32_t height, std::string* error);

// Row `row` (0 is the top one) of an image being written, valid until the
// next call; rows may be asked for in any order and more than once, and
// it must not throw.
using PngRows = const uint8_t* (*)(uint32_t row, void* context);
// The same for RGBA pixels, 4 bytes each, made a row at a time by `rows`, so
// that a large image need not be held whole; filtered and deflated as
// WriteIndexedPng chooses.
bool WriteRgbaPng(std::FILE* file, uint32_t width, uint32_t height, PngRows rows, void* context,
                  std::string* error);

}  // namespace zidiz
