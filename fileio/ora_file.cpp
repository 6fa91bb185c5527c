/*
 * Writes a picture as an OpenRaster archive: its layers as PNGs, the XML that stacks them, the
 * merged image and a thumbnail. The picture is checked and its layers listed first; then each
 * archive member becomes an Entry whose closure produces the bytes later, when WriteArchive has it
 * made. Closures may run on several threads at once, so they only read what they share and keep
 * their working buffers in the Scratch they are handed.
 */
#include "fileio/ora_file.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "decoder/host_view.h"
#include "decoder/preview.h"
#include "fileio/entry_pool.h"
#include "fileio/entry_threads.h"
#include "fileio/png_file.h"
#include "fileio/zip_archive.h"

namespace zidiz {
namespace {

constexpr uint32_t kThumbnailLargestSide = 256;
constexpr char kMimeType[] = "image/openraster";

// One layer's RGBA rows, made one at a time from its decoded pixels, without
// the filler columns.
struct LayerRows {
  // Borrowed, like `colours` and `rgba`: all three must outlive the PNG writer's calls to
  // LayerRow.
  const LayerPixels& pixels;
  const RgbaColours& colours;
  LayerTones tones;
  uint8_t* rgba;  // one row
};

// Row callback for WriteRgbaPng, with a LayerRows as `context`. Each call overwrites the same
// buffer, so a row is valid only until the next is asked for.
const uint8_t* LayerRow(uint32_t row, void* context) {
  const auto* rows = static_cast<const LayerRows*>(context);
  rows->pixels.RgbaRow(row, rows->colours, rows->tones, rows->rgba);
  return rows->rgba;
}

// "1", "0.5", "0.0625": tone / 16 is exact in a few decimals, whatever the locale.
std::string OpacityText(const LayerLayout& layer, LayerTones tones) {
  const double opacity = LayerOpacity(layer, tones);
  char text[32];
  // Gives the shortest digits that read back as the same double, and no terminating zero: the text
  // ends at `result.ptr`.
  const auto result = std::to_chars(text, text + sizeof text, opacity);
  return std::string(text, result.ptr);
}

// Index 0 gives "data/layer1.png". Widened before the addition, so that index 4294967295 gives
// 4294967296 and not 0.
std::string LayerEntry(uint32_t index) { return "data/layer" + std::to_string(uint64_t{index} + 1) + ".png"; }

// The stack lists the topmost layer first.
std::string StackXml(const PlaneGeometry& geometry, const std::vector<LayerLayout>& layers, LayerTones tones) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<image version=\"0.0.5\" w=\"" + std::to_string(geometry.width) + "\" h=\"" +
         std::to_string(geometry.height) + "\">\n <stack>\n";
  for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
    // `src` must equal the name the layer's entry gets in the archive; both come from LayerEntry.
    xml += "  <layer name=\"" + LayerName(layer->index) + "\" src=\"" + LayerEntry(layer->index) +
           "\" x=\"0\" y=\"0\" opacity=\"" + OpacityText(*layer, tones) +
           "\" visibility=\"visible\" composite-op=\"svg:src-over\"/>\n";
  }
  xml += " </stack>\n</image>\n";
  return xml;
}

bool WriteOpenRasterOrThrow(std::FILE* file, Bytes picture, const DecodedPicture& flattened, LayerTones tones,
                            unsigned threads, std::string* error) {
  const PlaneGeometry& geometry = flattened.geometry;
  // Checked before ReadPictureHeader below reads the header.
  if (picture.size() < kPictureHeaderSize) {
    *error = "not a picture";
    return false;
  }
  if (!FitsOpenRaster(geometry, ReadPictureHeader(picture).layerCount, error)) return false;
  std::vector<LayerLayout> layers;
  if (!ListPictureLayers(picture, &layers, error)) return false;

  // Each entry is made by the pool as libzip comes near it (EntryPool).
  const std::string stack = StackXml(geometry, layers, tones);
  // Leaves the reason unset on failure; MakeEntry then fills one in.
  const auto writeMimeType = [](std::FILE* stream, Scratch&, std::string*) {
    return std::fputs(kMimeType, stream) >= 0;
  };
  const auto writeStack = [&](std::FILE* stream, Scratch&, std::string*) {
    return std::fwrite(stack.data(), 1, stack.size(), stream) == stack.size();
  };
  std::vector<Entry> entries;
  // OpenRaster wants this entry first and uncompressed, so that the file type can be told from the
  // archive's first bytes.
  entries.push_back({"mimetype", false, writeMimeType});
  entries.push_back({"stack.xml", true, writeStack});

  // Keeps the row size, width * 4, from overflowing size_t; where that has 32 bits, the widest row
  // is 1073741823 pixels.
  if (geometry.width > SIZE_MAX / 4) {
    *error = "too large for this system's memory";
    return false;
  }
  // Converted once, then read by every layer's closure.
  const RgbaColours colours = ColoursAsRgba(flattened);
  for (const LayerLayout& layer : layers) {
    // `layer` is copied because the closure runs after the loop has moved on. The rest is captured
    // by reference, so the closures must not run once this function has returned.
    const auto writeLayer = [&, layer](std::FILE* stream, Scratch& scratch, std::string* why) {
      scratch.rgba.resize(size_t{geometry.width} * 4);
      if (!scratch.pixels.Decode(picture, layer, geometry, why)) return false;
      LayerRows rows{scratch.pixels, colours, tones, scratch.rgba.data()};
      return WriteRgbaPng(stream, geometry.width, geometry.height, LayerRow, &rows, why);
    };
    entries.push_back({LayerEntry(layer.index), false, writeLayer});
  }
  const auto writeMerged = [&](std::FILE* stream, Scratch&, std::string* why) {
    return WriteIndexedPng(stream, flattened, why);
  };
  entries.push_back({"mergedimage.png", false, writeMerged});
  const auto writeThumbnail = [&](std::FILE* stream, Scratch&, std::string* why) {
    // Sized and averaged inside the closure, so the work falls to the thread that makes the entry.
    const ImageSize size = ThumbnailSize(geometry.width, geometry.height, kThumbnailLargestSide);
    const std::vector<uint8_t> rgb = AreaAverage(flattened, size);
    return WriteRgbPng(stream, rgb.data(), size.width, size.height, why);
  };
  entries.push_back({"Thumbnails/thumbnail.png", false, writeThumbnail});

  // A thread count of 0 has the entries made one at a time.
  return WriteArchive(file, entries, ThreadsThatFit(threads, geometry), error);
}

}  // namespace

bool WriteOpenRaster(std::FILE* file, Bytes picture, const DecodedPicture& flattened, LayerTones tones,
                     unsigned threads, std::string* error) {
  // Covers allocations on the calling thread, such as the layer list and the XML; MakeEntry
  // catches those that fail inside a closure.
  try {
    return WriteOpenRasterOrThrow(file, picture, flattened, tones, threads, error);
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
    return false;
  }
}

}  // namespace zidiz
