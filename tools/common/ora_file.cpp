/*
 * Builds an OpenRaster archive from a layered picture and its already flattened bitmap.
 * WriteOpenRaster wraps WriteOpenRasterOrThrow, which first lists the layers, then decodes and
 * encodes them one after another, adds the merged image and the thumbnail, and gathers the results
 * as Entry values in memory. Only then does WriteArchive hand the entries to libzip, which calls
 * back into SinkCommand; the ArchiveSink behind it carries the output position and the first
 * system error from call to call. A failure up to that point therefore leaves the caller's stream
 * untouched.
 */
#include "tools/common/ora_file.h"

#include <fcntl.h>
#include <zip.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "decoder/layer_planes.h"
#include "decoder/tone.h"
#include "tools/common/png_file.h"
#include "tools/common/thumbnail.h"

namespace zidiz {
namespace {

constexpr uint32_t kThumbnailLargestSide = 256;
constexpr char kMimeType[] = "image/openraster";

// What `write` puts into a stream, collected in memory: libzip takes every
// entry whole when the archive is closed.
template <class Write>
bool StreamBytes(Write&& write, std::vector<uint8_t>* bytes, std::string* error) {
  // Both are set by open_memstream and hold the final address and length only once the stream has
  // been flushed or closed, so they are read after fclose below.
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  if (stream == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  const bool written = write(stream, error);
  const bool closed = std::fclose(stream) == 0;
  // A failed write has reported its own reason already; errno is taken only when closing is what
  // failed.
  if (written && !closed) *error = std::strerror(errno);
  if (written && closed) bytes->assign(buffer, buffer + size);
  // The buffer belongs to the caller of open_memstream, so it is freed on failure as well as on
  // success.
  std::free(buffer);
  return written && closed;
}

struct LayerWalk {
  std::vector<LayerLayout> layers;
};

// The callback for InspectPicture: `context` must be the LayerWalk given along with it. The layout
// is copied, so the list does not depend on the argument after the call.
void KeepLayer(const LayerLayout& layout, void* context) {
  static_cast<LayerWalk*>(context)->layers.push_back(layout);
}

std::string DescribeDecodeError(DecodeStatus status, const DecodeError& error) {
  // The first call, without a buffer, only measures the text. The string gets one byte more for
  // the terminator, and the resize after the second call cuts it to the text alone.
  std::string detail(DescribeError(error, nullptr, 0) + 1, '\0');
  detail.resize(DescribeError(error, detail.data(), detail.size()));
  return std::string(StatusText(status)) + ": " + detail;
}

// One layer as RGBA rows, top row first and without the filler columns. The
// base layer is opaque; above it the key colour is transparent and, with baked
// tones, so is every pixel that the layer's screen hides.
void LayerPixels(const uint8_t* plane, const PlaneGeometry& geometry, const uint8_t* colourTable,
                 const LayerLayout& layer, LayerTones tones, std::vector<uint8_t>* rgba) {
  const bool base = layer.index == 0;
  const uint32_t key = layer.header.key;  // above 255 it matches no pixel
  uint8_t* out = rgba->data();
  for (uint32_t row = 0; row < geometry.height; ++row) {
    // The plane is stored bottom row first: with a height of 3, output row 0 reads stored row 2.
    // Stepping by the stride while reading only `width` bytes skips the filler columns.
    const uint8_t* stored = plane + size_t{geometry.height - 1 - row} * geometry.stride;
    for (uint32_t x = 0; x < geometry.width; ++x, out += 4) {
      const uint8_t value = stored[x];
      const uint8_t* quad = colourTable + 4 * size_t{value};  // blue, green, red, reserved
      out[0] = quad[2];
      out[1] = quad[1];
      out[2] = quad[0];
      // The screen is tested with `row` counted from the top of the picture, not with the stored
      // row. A hidden pixel keeps its colour and loses only its alpha.
      const bool hidden =
          !base && (value == key || (tones == LayerTones::baked && !ToneCovers(layer.header.tone, x, row)));
      out[3] = hidden ? 0 : 0xFF;
    }
  }
}

// "1", "0.5", "0.0625": tone / 16 is exact in a few decimals, whatever the locale.
std::string OpacityText(const LayerLayout& layer, LayerTones tones) {
  // A tone above the maximum counts as the maximum, so the opacity never exceeds 1: 20 becomes 16
  // and gives 1, while 8 gives 0.5.
  const uint32_t tone = layer.header.tone > kMaxTone ? kMaxTone : layer.header.tone;
  // Baked tones are in the layer's alpha channel already; writing the opacity too would apply them
  // twice.
  const double opacity = layer.index == 0 || tones == LayerTones::baked ? 1.0 : tone / double{kMaxTone};
  char text[32];
  // The shortest form of a double fits well within 32 characters, so the result needs no error
  // check. to_chars writes no terminator, hence the end pointer in the next line.
  const auto result = std::to_chars(text, text + sizeof text, opacity);
  return std::string(text, result.ptr);
}

std::string LayerName(uint32_t index) { return "Layer " + std::to_string(index + 1); }
// Used for both the src attribute in stack.xml and the name of the archive entry, which must agree
// for a reader to find the image. Index 0 gives data/layer1.png.
std::string LayerEntry(uint32_t index) { return "data/layer" + std::to_string(index + 1) + ".png"; }

// The stack lists the topmost layer first.
std::string StackXml(const PlaneGeometry& geometry, const std::vector<LayerLayout>& layers, LayerTones tones) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<image version=\"0.0.5\" w=\"" + std::to_string(geometry.width) + "\" h=\"" +
         std::to_string(geometry.height) + "\">\n <stack>\n";
  // Walked backwards because the base layer comes first in the list: indices 0, 1, 2 are written
  // as layer3, layer2, layer1.
  for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
    xml += "  <layer name=\"" + LayerName(layer->index) + "\" src=\"" + LayerEntry(layer->index) +
           "\" x=\"0\" y=\"0\" opacity=\"" + OpacityText(*layer, tones) +
           "\" visibility=\"visible\" composite-op=\"svg:src-over\"/>\n";
  }
  xml += " </stack>\n</image>\n";
  return xml;
}

// libzip writes the archive through this sink into the caller's stream, so the
// caller decides where the file goes and when it becomes visible. It starts
// as an empty archive: nothing is read back. libzip goes back to each entry's
// header once the entry is written, which a pipe cannot do and a stream that
// appends does not: such a stream gets the archive whole once it is complete.
struct ArchiveSink {
  std::FILE* file;
  bool buffered;                // the stream cannot go back: the archive is built in `memory`
  std::vector<uint8_t> memory;  // with `at` the position of the next write
  size_t at = 0;
  zip_error_t error{};
  int writeErrno = 0;  // the system's reason for the first failed write, seek or flush
};

// Must be called straight after the failing call, while errno is still its own. Later failures
// leave writeErrno alone, so the root cause is what gets reported.
zip_int64_t Fail(ArchiveSink* sink, int zipError) {
  if (sink->writeErrno == 0) sink->writeErrno = errno;
  zip_error_set(&sink->error, zipError, errno);
  return -1;
}

zip_int64_t SinkWrite(ArchiveSink* sink, const void* data, zip_uint64_t length) {
  if (!sink->buffered) {
    if (std::fwrite(data, 1, length, sink->file) != length) return Fail(sink, ZIP_ER_WRITE);
    return static_cast<zip_int64_t>(length);
  }
  // Keeps `at + length` from wrapping around, which would make `end` too small for the copy.
  if (length > SIZE_MAX - sink->at) {
    zip_error_set(&sink->error, ZIP_ER_MEMORY, 0);
    return -1;
  }
  const size_t end = sink->at + length;
  try {
    // The memory only grows. With 25 bytes held, a write of 20 at position 10 extends it to 30,
    // while rewriting a header at position 0 keeps the size.
    if (end > sink->memory.size()) sink->memory.resize(end);
  } catch (const std::bad_alloc&) {
    // The exception has to stop here, since it must not travel through libzip's C code; libzip
    // learns of it from the error and the -1.
    zip_error_set(&sink->error, ZIP_ER_MEMORY, 0);
    return -1;
  }
  std::memcpy(sink->memory.data() + sink->at, data, length);
  sink->at = end;
  return static_cast<zip_int64_t>(length);
}

// `args` holds a zip_source_args_seek_t.
zip_int64_t SinkSeek(ArchiveSink* sink, void* args) {
  if (!sink->buffered) {
    const auto* seek = static_cast<const zip_source_args_seek_t*>(args);
    if (fseeko(sink->file, static_cast<off_t>(seek->offset), seek->whence) != 0) return Fail(sink, ZIP_ER_SEEK);
    return 0;
  }
  // Resolves the seek's origin against the current position and size, and records an error for an
  // invalid target.
  const zip_int64_t to =
      zip_source_seek_compute_offset(sink->at, sink->memory.size(), args, sizeof(zip_source_args_seek_t), &sink->error);
  if (to < 0) return -1;
  sink->at = static_cast<size_t>(to);
  return 0;
}

// In buffered mode this is the only place where the archive reaches the stream. The flush matters
// in both modes: a full disk may show up only there, and it has to fail the commit.
zip_int64_t SinkCommit(ArchiveSink* sink) {
  if (sink->buffered && std::fwrite(sink->memory.data(), 1, sink->memory.size(), sink->file) != sink->memory.size()) {
    return Fail(sink, ZIP_ER_WRITE);
  }
  return std::fflush(sink->file) == 0 ? 0 : Fail(sink, ZIP_ER_WRITE);
}

// The callback through which libzip drives the sink. A failing command returns -1 and leaves its
// reason in sink->error, which libzip fetches with ZIP_SOURCE_ERROR. Arguments too short for their
// struct break out of the switch and end as ZIP_ER_INVAL.
zip_int64_t SinkCommand(void* context, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* sink = static_cast<ArchiveSink*>(context);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT: {
      if (length < sizeof(zip_stat_t)) break;
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      // A size of 0, marked valid, is what presents the sink as an empty archive.
      stat->size = 0;
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    // Nothing to do for these: the stream is the caller's and the sink lives in WriteArchive, so
    // neither is opened, closed or freed here. For a read, 0 means the end of the data.
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_TELL:
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_SEEK:
      return zip_source_seek_compute_offset(0, 0, data, length, &sink->error) < 0 ? -1 : 0;
    case ZIP_SOURCE_WRITE:
      return SinkWrite(sink, data, length);
    case ZIP_SOURCE_SEEK_WRITE:
      if (length < sizeof(zip_source_args_seek_t)) break;
      return SinkSeek(sink, data);
    case ZIP_SOURCE_TELL_WRITE: {
      if (sink->buffered) return static_cast<zip_int64_t>(sink->at);
      const off_t at = ftello(sink->file);
      return at < 0 ? Fail(sink, ZIP_ER_TELL) : static_cast<zip_int64_t>(at);
    }
    case ZIP_SOURCE_COMMIT_WRITE:
      return SinkCommit(sink);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&sink->error, data, length);
    default:
      break;
  }
  zip_error_set(&sink->error, ZIP_ER_INVAL, 0);
  return -1;
}

struct DiscardArchive {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, DiscardArchive>;

struct Entry {
  std::string name;
  std::vector<uint8_t> bytes;
  zip_int32_t method;  // PNGs are compressed already: they are stored
};

// Adds the entries in order; libzip keeps that order in the file.
bool AddEntries(zip_t* archive, const std::vector<Entry>& entries, std::string* error) {
  for (const Entry& entry : entries) {
    // The last argument, 0, leaves the bytes with the entry: libzip neither copies nor frees them,
    // so `entries` must stay unchanged until the archive is closed or discarded.
    zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
    const zip_int64_t index =
        source == nullptr ? -1 : zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // The archive owns the source only after a successful add; until then it is ours to free.
      if (source != nullptr) zip_source_free(source);
      *error = zip_strerror(archive);
      return false;
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.method, 0) != 0) {
      *error = zip_strerror(archive);
      return false;
    }
  }
  return true;
}

bool WriteArchive(std::FILE* file, const std::vector<Entry>& entries, std::string* error) {
  // If fcntl fails, its -1 has the O_APPEND bit set as well, so such a stream is buffered too.
  const bool appends = (fcntl(fileno(file), F_GETFL) & O_APPEND) != 0;
  // Seeking by 0 bytes moves nothing but fails on a pipe, which selects the buffered mode.
  ArchiveSink sink{file, appends || fseeko(file, 0, SEEK_CUR) != 0, {}};
  zip_error_init(&sink.error);
  zip_error_t openError;
  zip_error_init(&openError);
  zip_source_t* source = zip_source_function_create(SinkCommand, &sink, &openError);
  zip_t* opened = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_TRUNCATE, &openError);
  if (opened == nullptr) {
    if (source != nullptr) zip_source_free(source);
    *error = zip_error_strerror(&openError);
    // Released only now, because the message copied above belongs to this error object.
    zip_error_fini(&openError);
    zip_error_fini(&sink.error);
    return false;
  }
  zip_error_fini(&openError);
  Archive archive(opened);
  bool written = AddEntries(archive.get(), entries, error);
  if (written) {
    // The entries are compressed and written during this call, through SinkCommand. If it fails,
    // the archive stays open and is still ours to discard.
    written = zip_close(archive.get()) == 0;
    if (written) {
      archive.release();  // closed, and freed by libzip
    } else {
      // Say why the system refused, as for the other outputs.
      *error = sink.writeErrno != 0 ? std::strerror(sink.writeErrno) : zip_strerror(archive.get());
    }
  }
  // Discarding can still call SinkCommand, so it comes before the sink's error is released.
  archive.reset();
  zip_error_fini(&sink.error);
  return written;
}

bool WriteOpenRasterOrThrow(std::FILE* file, Bytes picture, const DecodedPicture& flattened, LayerTones tones,
                            std::string* error) {
  const PlaneGeometry& geometry = flattened.geometry;
  // The header may be read only once the picture is known to be long enough to hold one.
  if (picture.size() < kPictureHeaderSize) {
    *error = "not a picture";
    return false;
  }
  if (!FitsOpenRaster(geometry, ReadPictureHeader(picture).layerCount, error)) return false;
  LayerWalk walk;
  DecodeError decodeError;
  const DecodeStatus walked = InspectPicture(picture, KeepLayer, &walk, &decodeError);
  if (walked != DecodeStatus::ok) {
    *error = DescribeDecodeError(walked, decodeError);
    return false;
  }

  std::vector<Entry> entries;
  // The format wants this entry first and uncompressed, so that the file type can be recognised
  // from the leading bytes. strlen leaves the terminator out.
  entries.push_back({"mimetype", std::vector<uint8_t>(kMimeType, kMimeType + std::strlen(kMimeType)), ZIP_CM_STORE});
  const std::string stack = StackXml(geometry, walk.layers, tones);
  entries.push_back({"stack.xml", std::vector<uint8_t>(stack.begin(), stack.end()), ZIP_CM_DEFLATE});

  // Computed in 64 bits: 40000 x 30000 pixels need 4,800,000,000 bytes, more than a 32-bit size_t
  // can hold.
  if (uint64_t{geometry.width} * geometry.height * 4 > SIZE_MAX) {
    *error = "too large for this system's memory";
    return false;
  }
  const uint8_t* colourTable = flattened.info + kBitmapHeaderSize;
  std::vector<uint8_t> plane(size_t{geometry.planeSize} + kPixelSlack);
  // Both buffers are reused for every layer. LayerPixels sets all four bytes of each pixel, so
  // nothing of the previous layer remains.
  std::vector<uint8_t> rgba(size_t{geometry.width} * geometry.height * 4);
  for (const LayerLayout& layer : walk.layers) {
    const DecodeStatus decoded = DecodeLayerPlane(picture, layer, geometry, plane.data(), &decodeError);
    if (decoded != DecodeStatus::ok) {
      *error = DescribeDecodeError(decoded, decodeError);
      return false;
    }
    LayerPixels(plane.data(), geometry, colourTable, layer, tones, &rgba);
    Entry entry{LayerEntry(layer.index), {}, ZIP_CM_STORE};
    const auto writeLayer = [&](std::FILE* stream, std::string* why) {
      return WriteRgbaPng(stream, rgba.data(), geometry.width, geometry.height, why);
    };
    if (!StreamBytes(writeLayer, &entry.bytes, error)) return false;
    entries.push_back(std::move(entry));
  }

  // Made from the flattened bitmap rather than by compositing the layers written above.
  Entry merged{"mergedimage.png", {}, ZIP_CM_STORE};
  const auto writeMerged = [&](std::FILE* stream, std::string* why) {
    return WriteIndexedPng(stream, colourTable, flattened.pixels, geometry, why);
  };
  if (!StreamBytes(writeMerged, &merged.bytes, error)) return false;
  entries.push_back(std::move(merged));

  const ImageSize thumbSize = ThumbnailSize(geometry.width, geometry.height, kThumbnailLargestSide);
  const std::vector<uint8_t> rgb = AreaAverage(flattened, thumbSize);
  Entry thumbnail{"Thumbnails/thumbnail.png", {}, ZIP_CM_STORE};
  const auto writeThumbnail = [&](std::FILE* stream, std::string* why) {
    return WriteRgbPng(stream, rgb.data(), thumbSize.width, thumbSize.height, why);
  };
  if (!StreamBytes(writeThumbnail, &thumbnail.bytes, error)) return false;
  entries.push_back(std::move(thumbnail));

  return WriteArchive(file, entries, error);
}

}  // namespace

bool WriteOpenRaster(std::FILE* file, Bytes picture, const DecodedPicture& flattened, LayerTones tones,
                     std::string* error) {
  // Every layer's image is held until the archive is written.
  try {
    return WriteOpenRasterOrThrow(file, picture, flattened, tones, error);
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
    return false;
  }
}

}  // namespace zidiz
