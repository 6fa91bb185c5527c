#include "fileio/png_file.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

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

// What libpng is told about the image. Below 8 bits a pixel, the rows still
// hold one pixel a byte and libpng packs them.
struct PngLayout {
  uint32_t width;
  uint32_t height;
  int colourType;
  int bitDepth;
  const png_color* palette;  // for PNG_COLOR_TYPE_PALETTE
  int paletteSize;
};

// How the rows are filtered and deflated.
struct Compression {
  int filters;  // PNG_FILTER_NONE ... or PNG_ALL_FILTERS: libpng picks one a row
  int strategy;
  int level;
  int memLevel;
};

// The rows to write: all `height` of them, or those numbered in `sample`.
struct RowSource {
  PngRows rows;
  void* context;
  const uint32_t* sample;  // null: every row, top first
  uint32_t count;          // how many rows are written
};

// Everything libpng may abandon with a longjmp happens in here, where no local
// has a destructor to skip and none is read after the jump.
bool WritePngStream(png_structp png, png_infop info, const PngLayout& layout, const Compression& compression,
                    const RowSource& source) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  // libpng refuses sides above a million pixels unless told otherwise.
  png_set_user_limits(png, kPngLargestSide, kPngLargestSide);
  png_set_IHDR(png, info, layout.width, source.count, layout.bitDepth, layout.colourType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (layout.colourType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, layout.palette, layout.paletteSize);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, compression.filters);
  png_set_compression_level(png, compression.level);
  png_set_compression_strategy(png, compression.strategy);
  png_set_compression_mem_level(png, compression.memLevel);
  // Fewer, larger IDAT chunks: 12 bytes of framing each.
  png_set_compression_buffer_size(png, 1 << 16);
  png_write_info(png, info);
  if (layout.bitDepth < 8) png_set_packing(png);
  for (uint32_t k = 0; k < source.count; ++k) {
    png_write_row(png, source.rows(source.sample != nullptr ? source.sample[k] : k, source.context));
  }
  png_write_end(png, info);
  return true;
}

// Where libpng's bytes go: a stream, or memory (or nowhere, only counted).
struct Output {
  std::FILE* file = nullptr;
  std::vector<uint8_t>* memory = nullptr;  // with no file; null: counted only
  size_t size = 0;
};

void WriteToMemory(png_structp png, png_bytep data, size_t length) {
  auto* output = static_cast<Output*>(png_get_io_ptr(png));
  output->size += length;
  if (output->memory == nullptr) return;
  bool grown = true;
  try {
    output->memory->insert(output->memory->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  if (!grown) {
    errno = ENOMEM;
    png_error(png, "out of memory");
  }
}

void FlushNothing(png_structp) {}

// Writes the PNG to `output` with a fresh libpng writer and turns its failure
// into a reason.
bool WriteWithLibpng(Output* output, const PngLayout& layout, const Compression& compression,
                     const RowSource& source, std::string* error) {
  PngFailure failure{};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError, OnPngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    *error = "out of memory for the PNG encoder";
    return false;
  }
  if (output->file != nullptr) {
    png_init_io(png, output->file);
  } else {
    png_set_write_fn(png, output, WriteToMemory, FlushNothing);
  }
  const bool written = WritePngStream(png, info, layout, compression, source);
  png_destroy_write_struct(&png, &info);
  if (written) return true;
  // libpng says only "Write Error" when the stream fails; the system says why.
  if (output->file != nullptr && std::ferror(output->file) != 0 && failure.savedErrno != 0) {
    *error = std::strerror(failure.savedErrno);
  } else {
    *error = failure.message;
  }
  return false;
}

// --- Choosing the filters and the compression by trying them ---

// Rows to try settings on: bands of at least 4 rows (so that a filter's row
// above is mostly the one above it in the image too), up to 8 of them spread
// evenly over the image, about `bytes` of filtered rows in all; empty when
// the image is not much larger than that, to be tried whole.
std::vector<uint32_t> SampleRows(uint32_t height, size_t rowBytes, size_t bytes) {
  constexpr uint32_t kMostStrips = 8;
  constexpr uint32_t kLeastStripRows = 4;
  const auto perStrip = static_cast<uint32_t>(std::max<size_t>(kLeastStripRows, bytes / kMostStrips / rowBytes));
  const auto strips = static_cast<uint32_t>(std::clamp<size_t>(bytes / (perStrip * rowBytes), 2, kMostStrips));
  if (uint64_t{perStrip} * strips * 3 / 2 >= height) return {};
  std::vector<uint32_t> rows;
  for (uint32_t strip = 0; strip < strips; ++strip) {
    const auto start = static_cast<uint32_t>(uint64_t{height - perStrip} * strip / (strips - 1));
    for (uint32_t k = 0; k < perStrip; ++k) rows.push_back(start + k);
  }
  return rows;
}

// One form of the image to try: the layout and its rows, which may be asked
// for in any order and more than once.
struct PngForm {
  PngLayout layout;
  PngRows rows;
  void* context;
};

size_t RowBytes(const PngLayout& layout) {
  const size_t channels = layout.colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                          : layout.colourType == PNG_COLOR_TYPE_RGB     ? 3
                                                                        : 1;
  return (size_t{layout.width} * channels * static_cast<size_t>(layout.bitDepth) + 7) / 8 + 1;  // with the filter byte
}

// The best trial so far: its settings, its size and, for a whole image, its bytes.
struct Best {
  size_t form = 0;
  Compression compression{};
  size_t size = SIZE_MAX;
  std::vector<uint8_t> bytes;
};

// Tries `compression` on `form` (the sample rows, or every row when `sample`
// is empty) and keeps it in `best` when it is smaller.
bool Try(const std::vector<PngForm>& forms, size_t form, const Compression& compression,
         const std::vector<uint32_t>& sample, Best* best, std::string* error) {
  std::vector<uint8_t> bytes;
  Output output{nullptr, sample.empty() ? &bytes : nullptr};
  const PngForm& tried = forms[form];
  const RowSource source{tried.rows, tried.context, sample.empty() ? nullptr : sample.data(),
                         sample.empty() ? tried.layout.height : static_cast<uint32_t>(sample.size())};
  if (!WriteWithLibpng(&output, tried.layout, compression, source, error)) return false;
  if (output.size < best->size) {
    best->form = form;
    best->compression = compression;
    best->size = output.size;
    best->bytes = std::move(bytes);
  }
  return true;
}

constexpr int kFilterChoices[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH,
                                  PNG_ALL_FILTERS};
// The rows the filters are tried on, and those the deflate settings are.
constexpr size_t kFilterSampleBytes = 32 << 10;
constexpr size_t kWholeBytes = 96 << 10;
constexpr size_t kLargestSample = 512 << 10;
// The thorough deflate's level. For RGBA
// layers, whose 4-byte pixels repeat, zlib's longer searches cost far more:
// on a blob layer of the large picture level 9 took 8.2 s against 1.4 s at 6
// for 4% fewer bytes.
constexpr int kIndexedThoroughLevel = 8;
constexpr int kRgbaThoroughLevel = 6;

// Writes the image that `forms` offer (each an equivalent form of it, such as
// the same colours under other indices) as the smallest PNG its trials find.
// Each row filter is tried on a small sample with the fastest deflate and
// with run-length matches only, whose rankings of the filters differ. Then,
// on a larger sample (a 32nd of the image, 96 to 512 KB) or on the whole
// image when it is not much larger than 96 KB (and the best trial is the
// file written), those two again, and the thorough deflate (`thoroughLevel`)
// with the best filter of each and with none, the usual best for few
// colours; a whole image then also at level 9 with the best filter; then
// the other forms with what did best. Level 9 is kept to small images, as
// its time grows with some images far faster than its gain: the large
// picture's merged image took 20 s instead of 1.4 at 6, and on the drawings
// of the benchmark level 8 gave all but 1 to 4% of level 9's gain over 6 in
// a third of its time.
bool WriteSmallestPng(std::FILE* file, const std::vector<PngForm>& forms, int thoroughLevel, std::string* error) {
  const PngLayout& first = forms[0].layout;
  const size_t rowBytes = RowBytes(first);
  const size_t imageBytes = rowBytes * first.height;
  const std::vector<uint32_t> filterSample = SampleRows(first.height, rowBytes, kFilterSampleBytes);
  Best fast;
  Best runs;
  for (const int filters : kFilterChoices) {
    if (!Try(forms, 0, {filters, Z_DEFAULT_STRATEGY, 1, 9}, filterSample, &fast, error) ||
        !Try(forms, 0, {filters, Z_RLE, 1, 9}, filterSample, &runs, error)) {
      return false;
    }
  }
  const std::vector<uint32_t> sample =
      SampleRows(first.height, rowBytes, std::clamp(imageBytes / 32, kWholeBytes, kLargestSample));
  const bool whole = sample.empty();
  std::vector<Compression> tried = {runs.compression, fast.compression};
  for (const int filters : {fast.compression.filters, runs.compression.filters, PNG_FILTER_NONE}) {
    const Compression thorough{filters, Z_DEFAULT_STRATEGY, thoroughLevel, 9};
    const auto same = [&](const Compression& c) { return c.filters == filters && c.level == thoroughLevel; };
    if (std::none_of(tried.begin(), tried.end(), same)) tried.push_back(thorough);
  }
  Best best;
  for (const Compression& compression : tried) {
    if (!Try(forms, 0, compression, sample, &best, error)) return false;
  }
  // A whole image is small enough for level 9 too, with the filter that did best.
  if (whole && best.compression.level == thoroughLevel) {
    const Compression thorough{best.compression.filters, Z_DEFAULT_STRATEGY, Z_BEST_COMPRESSION, 9};
    if (!Try(forms, 0, thorough, sample, &best, error)) return false;
  }
  const Compression found = best.compression;
  for (size_t form = 1; form < forms.size(); ++form) {
    if (!Try(forms, form, found, sample, &best, error)) return false;
  }
  if (whole) {
    if (std::fwrite(best.bytes.data(), 1, best.bytes.size(), file) == best.bytes.size()) return true;
    *error = std::strerror(errno);
    return false;
  }
  const PngForm& chosen = forms[best.form];
  Output output{file};
  return WriteWithLibpng(&output, chosen.layout, best.compression,
                         RowSource{chosen.rows, chosen.context, nullptr, chosen.layout.height}, error);
}

// --- Indexed images ---

constexpr int DepthFor(size_t colours) { return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8; }

// A picture's pixels as the values of one form: each index looked up in `values`.
struct IndexedRows {
  const uint8_t* pixels;
  const PlaneGeometry& geometry;
  const uint8_t* values;  // null: the indices themselves
  std::vector<uint8_t> row;
};

const uint8_t* IndexedRow(uint32_t row, void* context) {
  auto* rows = static_cast<IndexedRows*>(context);
  const uint8_t* stored = TopDownRow(rows->pixels, rows->geometry, row);
  if (rows->values == nullptr) return stored;  // libpng takes `width` bytes: no filler
  for (uint32_t x = 0; x < rows->geometry.width; ++x) rows->row[x] = rows->values[stored[x]];
  return rows->row.data();
}

// The colours a picture's pixels use, and the forms that hold exactly them.
struct IndexedForms {
  std::vector<png_color> cut;      // the palette up to the highest index used
  std::vector<png_color> compact;  // each colour used once, in the order of first use by index
  uint8_t compactIndex[256]{};     // an index's place in `compact`
  uint8_t grey[256]{};             // an index's grey level, written at `greyDepth` bits
  int greyDepth = 0;               // 0: a colour used is not grey
};

bool SameColour(const png_color& a, const png_color& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// The depth of a grey level, the fewest bits of 1, 2, 4 and 8 that hold it exactly.
int GreyDepthOf(uint8_t level) {
  for (const int depth : {1, 2, 4}) {
    if (level * ((1 << depth) - 1) % 255 == 0) return depth;
  }
  return 8;
}

IndexedForms FindForms(const DecodedPicture& picture) {
  const PlaneGeometry& geometry = picture.geometry;
  bool used[256] = {};
  for (uint32_t y = 0; y < geometry.height; ++y) {
    const uint8_t* row = TopDownRow(picture.pixels, geometry, y);
    for (uint32_t x = 0; x < geometry.width; ++x) used[row[x]] = true;
  }
  const RgbColours colours = ColoursAsRgb(picture);
  const auto colourOf = [&](int k) {
    const size_t at = 3 * static_cast<size_t>(k);
    return png_color{colours[at], colours[at + 1], colours[at + 2]};
  };
  IndexedForms forms;
  int greyDepth = 1;
  for (int k = 0; k < 256; ++k) {
    if (!used[k]) continue;
    const png_color colour = colourOf(k);
    while (forms.cut.size() <= size_t(k)) forms.cut.push_back(colourOf(static_cast<int>(forms.cut.size())));
    const auto same = std::find_if(forms.compact.begin(), forms.compact.end(),
                                   [&](const png_color& c) { return SameColour(c, colour); });
    forms.compactIndex[k] = static_cast<uint8_t>(same - forms.compact.begin());
    if (same == forms.compact.end()) forms.compact.push_back(colour);
    const bool grey = colour.red == colour.green && colour.green == colour.blue;
    greyDepth = grey && greyDepth != 0 ? std::max(greyDepth, GreyDepthOf(colour.red)) : 0;
  }
  forms.greyDepth = greyDepth;
  if (greyDepth != 0) {
    const int step = 255 / ((1 << greyDepth) - 1);
    for (int k = 0; k < 256; ++k) forms.grey[k] = static_cast<uint8_t>(colourOf(k).red / step);
  }
  return forms;
}

// Row `row` of held rows, `rowBytes` apart.
struct HeldRows {
  const uint8_t* pixels;
  size_t rowBytes;
};

const uint8_t* HeldRow(uint32_t row, void* context) {
  const auto* held = static_cast<const HeldRows*>(context);
  return held->pixels + row * held->rowBytes;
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
  const PlaneGeometry& geometry = picture.geometry;
  if (!FitsPng(geometry.width, geometry.height, error)) return false;
  const uint8_t* pixels = picture.pixels;
  try {
    const IndexedForms found = FindForms(picture);
    const std::vector<uint8_t> row(geometry.width);
    IndexedRows asIndices{pixels, geometry, nullptr, row};
    IndexedRows asCompact{pixels, geometry, found.compactIndex, row};
    IndexedRows asGrey{pixels, geometry, found.grey, row};
    const int cutDepth = DepthFor(found.cut.size());
    const int compactDepth = DepthFor(found.compact.size());
    const PngLayout cut{geometry.width, geometry.height, PNG_COLOR_TYPE_PALETTE, cutDepth, found.cut.data(),
                        static_cast<int>(found.cut.size())};
    const PngLayout compact{geometry.width, geometry.height, PNG_COLOR_TYPE_PALETTE, compactDepth,
                            found.compact.data(), static_cast<int>(found.compact.size())};
    std::vector<PngForm> forms;
    if (found.greyDepth != 0 && found.greyDepth <= compactDepth) {
      // No palette at all: the grey levels are the pixels.
      forms.push_back({{geometry.width, geometry.height, PNG_COLOR_TYPE_GRAY, found.greyDepth, nullptr, 0},
                       IndexedRow, &asGrey});
    } else if (compactDepth < cutDepth) {
      forms.push_back({compact, IndexedRow, &asCompact});
    } else {
      // Fewer entries under other indices may or may not make a smaller file.
      forms.push_back({cut, IndexedRow, &asIndices});
      if (found.compact.size() < found.cut.size()) forms.push_back({compact, IndexedRow, &asCompact});
    }
    return WriteSmallestPng(file, forms, kIndexedThoroughLevel, error);
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
    return false;
  }
}

bool WriteKeptPalettePng(std::FILE* file, const DecodedPicture& picture, std::string* error) {
  const PlaneGeometry& geometry = picture.geometry;
  if (!FitsPng(geometry.width, geometry.height, error)) return false;
  try {
    const RgbColours colours = ColoursAsRgb(picture);
    std::vector<png_color> palette(256);
    for (size_t k = 0; k < palette.size(); ++k) palette[k] = {colours[3 * k], colours[3 * k + 1], colours[3 * k + 2]};
    IndexedRows asIndices{picture.pixels, geometry, nullptr, {}};
    const PngLayout layout{geometry.width, geometry.height, PNG_COLOR_TYPE_PALETTE, 8, palette.data(), 256};
    return WriteSmallestPng(file, {{layout, IndexedRow, &asIndices}}, kIndexedThoroughLevel, error);
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
    return false;
  }
}

bool WriteRgbPng(std::FILE* file, const uint8_t* rgb, uint32_t width, uint32_t height, std::string* error) {
  if (!FitsPng(width, height, error)) return false;
  HeldRows held{rgb, size_t{width} * 3};
  Output output{file};
  return WriteWithLibpng(&output, {width, height, PNG_COLOR_TYPE_RGB, 8, nullptr, 0},
                         {PNG_ALL_FILTERS, Z_DEFAULT_STRATEGY, Z_DEFAULT_COMPRESSION, 8},
                         RowSource{HeldRow, &held, nullptr, height}, error);
}

bool WriteRgbaPng(std::FILE* file, uint32_t width, uint32_t height, PngRows rows, void* context,
                  std::string* error) {
  if (!FitsPng(width, height, error)) return false;
  try {
    return WriteSmallestPng(file, {{{width, height, PNG_COLOR_TYPE_RGB_ALPHA, 8, nullptr, 0}, rows, context}},
                            kRgbaThoroughLevel, error);
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
    return false;
  }
}

}  // namespace zidiz
