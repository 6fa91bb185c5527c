/*
 * Reads a picture whole and reports its structure on standard output, either as text or as one
 * JSON line. Both reports take the size, flags and layer count from the picture header, then hand
 * InspectPicture a callback and a context pointer, and the callback turns each layer's layout into
 * output. The text report prints as it walks, so a picture that fails midway has already shown its
 * earlier layers. The JSON report collects everything first and prints once. Either way a failure
 * makes the function return false, which becomes the exit status.
 */
#include "tools/trnconv/info.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "decoder/host_view.h"
#include "tools/trnconv/convert.h"

namespace zidiz {
namespace {

// The attribute makes the compiler check arguments against the format string; GCC accepts it here
// on a declaration but not on the definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Longer text is cut at 511 characters. Callers pass only numbers and short fixed strings, and
  // join names of unknown length outside this function.
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Takes a half-open range and prints its last byte inclusively: 160 and 1184 give "bytes 160 to
// 1183 (1024 bytes)". An empty range has no last byte, hence its own wording.
std::string ByteRange(uint64_t start, uint64_t end) {
  if (end == start) return Format("no bytes (at %" PRIu64 ")", start);
  return Format("bytes %" PRIu64 " to %" PRIu64 " (%" PRIu64 " bytes)", start, end - 1, end - start);
}

struct FlagName {
  uint32_t bit;
  const char* name;
};

// "0x31 (LAYER_HAS_MASK, LAYER_MASK_PACKED, LAYER_PIXELS_PACKED)"; bits the format ignores are listed apart.
std::string FlagsText(uint32_t flags, const std::vector<FlagName>& names) {
  std::string text = Format("0x%02" PRIx32 " (", flags);
  uint32_t known = 0;
  bool first = true;
  for (const FlagName& flag : names) {
    known |= flag.bit;
    if ((flags & flag.bit) == 0) continue;
    text += first ? "" : ", ";
    text += flag.name;
    first = false;
  }
  // A set bit without a name still counts as something listed, so "none" appears only for flags of
  // 0, as "0x00 (none)".
  if ((flags & ~known) != 0) {
    text += Format("%s0x%" PRIx32 " ignored", first ? "" : ", ", flags & ~known);
    first = false;
  }
  return text + (first ? "none)" : ")");
}

// Carried through InspectPicture as the context of PrintLayer; ShowInfo reads it afterwards to
// find layers not listed and bytes left over.
struct InfoWalk {
  uint64_t end;  // one past the furthest byte the listed layers occupy or have read
  uint32_t listed = 0;
};

// Called by InspectPicture for a layer, with an InfoWalk as the context. Each section is printed
// as running from its own start to the start of the next, so the ranges join without gaps.
void PrintLayer(const LayerLayout& layer, void* context) {
  auto* walk = static_cast<InfoWalk*>(context);
  const LayerHeader& header = layer.header;
  static const std::vector<FlagName> kLayerFlags = {{LAYER_HAS_MASK, "LAYER_HAS_MASK"},
                                                    {LAYER_HAS_PALETTE, "LAYER_HAS_PALETTE"},
                                                    {LAYER_MASK_PACKED, "LAYER_MASK_PACKED"},
                                                    {LAYER_PIXELS_PACKED, "LAYER_PIXELS_PACKED"}};
  std::string key = Format("key %" PRIu32, header.key);
  // A pixel is one byte, so a key of 256 or more can equal none.
  if (header.key > 255) key += " (matches no pixel)";
  std::string tone = Format("tone %" PRIu32, header.tone);
  if (header.tone > kMaxTone) tone += Format(" (drawn as %" PRIu32 ")", kMaxTone);
  std::printf("layer %" PRIu32 ": flags %s, %s, %s%s\n", layer.index, FlagsText(header.flags, kLayerFlags).c_str(),
              key.c_str(), tone.c_str(), layer.index == 0 ? "; the base layer is drawn whole, key and tone unused" : "");
  std::printf("  header: headerSize %" PRIu32 ", %s\n", header.headerSize,
              ByteRange(layer.headerStart, layer.paletteStart).c_str());
  if ((header.flags & LAYER_HAS_PALETTE) != 0) {
    std::printf("  colour table: %s, not used\n", ByteRange(layer.paletteStart, layer.pixelStart).c_str());
  }
  const bool packedPixels = (header.flags & LAYER_PIXELS_PACKED) != 0;
  std::printf("  pixel plane: %s, %s\n", packedPixels ? "run-length" : "raw",
              ByteRange(layer.pixelStart, layer.maskStart).c_str());
  if ((header.flags & LAYER_HAS_MASK) != 0) {
    const bool packedMask = (header.flags & LAYER_MASK_PACKED) != 0;
    std::printf("  mask plane: %s, %s\n", packedMask ? "packed" : "raw", ByteRange(layer.maskStart, layer.end).c_str());
  } else {
    std::printf("  mask plane: none\n");
  }
  // The four fields are read whatever headerSize says.
  walk->end = std::max<uint64_t>(layer.end, uint64_t{layer.headerStart} + kLayerFieldsSize);
  // Also the index of the first layer not yet listed, which ShowInfo relies on when it names the
  // rest.
  walk->listed = layer.index + 1;
}

// The context is the JSON array to append to. Key and tone go in as stored, without the text
// report's remarks on their effect.
void AddJsonLayer(const LayerLayout& layer, void* context) {
  auto* layers = static_cast<nlohmann::ordered_json*>(context);
  const uint32_t flags = layer.header.flags;
  // The mask flag is tested first: a packed flag without it still means "none".
  const char* mask = (flags & LAYER_HAS_MASK) == 0 ? "none" : (flags & LAYER_MASK_PACKED) != 0 ? "packed" : "raw";
  // The library turns a list of pairs that each begin with a string into an object, and
  // ordered_json keeps the keys in this order.
  layers->push_back({{"index", layer.index},
                     {"encoding", (flags & LAYER_PIXELS_PACKED) != 0 ? "run-length" : "raw"},
                     {"key", layer.header.key},
                     {"tone", layer.header.tone},
                     {"mask", mask},
                     {"palette", (flags & LAYER_HAS_PALETTE) != 0}});
}

}  // namespace

bool ShowInfo(const std::string& path) {
  std::vector<uint8_t> bytes;
  Log log;
  std::string unread;
  if (!ReadPicture(path, &bytes, &unread)) {
    log.Add(path, unread);
    PrintLog(log);
    return false;
  }
  std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
  const Bytes data(bytes);
  DecodeError error;
  // The header fields may be read only once the file is known to hold them all.
  if (bytes.size() >= kPictureHeaderSize) {
    std::printf("magic: TRN\n");
    const PictureHeader header = ReadPictureHeader(data);
    PlaneGeometry geometry{};
    if (ComputePlaneGeometry(header.width, header.height, &geometry)) {
      std::printf("size: %" PRIu32 " x %" PRIu32 " pixels, stride %" PRIu32 ", %" PRIu32 " pixels per plane\n",
                  header.width, header.height, geometry.stride, geometry.planeSize);
    } else {
      std::printf("size: %" PRIu32 " x %" PRIu32 " pixels\n", header.width, header.height);
    }
    static const std::vector<FlagName> kPictureFlags = {{PICTURE_HAS_PALETTE, "PICTURE_HAS_PALETTE"}};
    std::printf("picture flags: %s\n", FlagsText(header.pictureFlags, kPictureFlags).c_str());
    const bool palette = (header.pictureFlags & PICTURE_HAS_PALETTE) != 0;
    // This follows from the flag alone, so the range is printed even when the file ends before it.
    std::printf("colour table: %s\n",
                palette ? ByteRange(kPictureHeaderSize, kPictureHeaderSize + kPaletteSize).c_str()
                        : "none (the bitmap gets a grey ramp)");
    std::printf("layers: %" PRIu32 "\n", header.layerCount);

    // The end starts where the first layer would, so a picture without layers still gets a correct
    // count of trailing bytes.
    InfoWalk walk{kPictureHeaderSize + (palette ? kPaletteSize : 0)};
    const DecodeStatus status = InspectPicture(data, PrintLayer, &walk, &error);
    if (status == DecodeStatus::ok) {
      // The walk can succeed before reaching layerCount, when a layer occupies no bytes. With 5
      // layers and 2 listed, this names layers 2 to 4 and blames layer 1. The condition also keeps
      // layerCount - 1 from wrapping at 0.
      if (walk.listed < header.layerCount) {
        const uint32_t last = header.layerCount - 1;
        const std::string rest = walk.listed == last
                                     ? Format("layer %" PRIu32, last)
                                     : Format("layers %" PRIu32 " to %" PRIu32, walk.listed, last);
        std::printf("%s: not listed; layer %" PRIu32 " occupies no bytes, so %s would read it again and draw nothing\n",
                    rest.c_str(), walk.listed - 1, walk.listed == last ? "it" : "each");
      }
      // Trailing bytes are reported but are no failure.
      if (walk.end < bytes.size()) std::printf("after the layers: %s, not read\n", ByteRange(walk.end, bytes.size()).c_str());
      return true;
    }
    log.Add(path, FailureText(status, error));
    PrintLog(log);
    return false;
  }
  // Too short for a header: the decoder says why.
  const DecodeStatus status = InspectPicture(data, nullptr, nullptr, &error);
  log.Add(path, FailureText(status, error));
  PrintLog(log);
  return false;
}

bool ShowInfoJson(const std::string& path) {
  // Keys are added as they become known, so a failing picture still yields one object with what
  // was learnt before the error.
  nlohmann::ordered_json picture = {{"file", path}};
  std::vector<uint8_t> bytes;
  std::string unread;
  bool ok = ReadPicture(path, &bytes, &unread);
  if (ok) {
    picture["bytes"] = bytes.size();
    const Bytes data(bytes);
    if (bytes.size() >= kPictureHeaderSize) {
      const PictureHeader header = ReadPictureHeader(data);
      picture["width"] = header.width;
      picture["height"] = header.height;
      picture["palette"] = (header.pictureFlags & PICTURE_HAS_PALETTE) != 0;
      picture["layer_count"] = header.layerCount;
    }
    // Made an array explicitly, because a default JSON value would print as null when there are no
    // layers.
    nlohmann::ordered_json layers = nlohmann::ordered_json::array();
    DecodeError error;
    const DecodeStatus status = InspectPicture(data, AddJsonLayer, &layers, &error);
    // Stored before the status is looked at, so layers walked ahead of a failure are kept beside
    // "error".
    picture["layers"] = std::move(layers);
    if (status != DecodeStatus::ok) {
      picture["error"] = FailureText(status, error);
      ok = false;
    }
  } else {
    picture["error"] = unread;
  }
  // A name that is not UTF-8 keeps its other characters.
  std::printf("%s\n", picture.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  return ok;
}

}  // namespace zidiz
