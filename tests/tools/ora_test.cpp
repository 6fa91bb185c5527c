// trnconv's OpenRaster output as paint programs meet it: the archive is read
// back with libzip and from its raw bytes, stack.xml with libxml2, the layer
// PNGs with libpng, and the whole file by GLib's MIME sniffing and by Qt 5's
// own OpenRaster plug-in.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "decoder/picture.h"
#include "fileio/ora_file.h"
#include "tests/tools/tool_support.h"
#include "tools/trnwrite/trnwrite.h"

namespace zidiz {
namespace {

namespace fs = std::filesystem;
namespace tw = trnwrite;

using tooltest::ByteVector;
using tooltest::Launching;
using tooltest::Listing;
using tooltest::Outcome;
using tooltest::ReadBytes;

// --- Reading the archive ---

uint32_t Le16(const ByteVector& bytes, size_t at) { return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8; }
// Joins two little-endian halves: the bytes 50 4B 03 04 give 0x4B50 and 0x0403, together
// 0x04034B50. Neither helper checks bounds, so callers make sure that at + 4 is within the file.
uint32_t Le32(const ByteVector& bytes, size_t at) { return Le16(bytes, at) | Le16(bytes, at + 2) << 16; }

// A name that occurs twice stays twice in names but has one place in entries, so the length of
// names can be used to detect duplicates.
struct Archive {
  std::vector<std::string> names;  // in the order of the central directory
  std::map<std::string, ByteVector> entries;
};

// Reads the whole archive into memory, or gives nothing if libzip rejects it or any entry cannot
// be read in full.
std::optional<Archive> ReadArchive(const ByteVector& file) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the data: the source only refers to `file`, which must stay
  // alive until the archive is closed below.
  zip_source_t* source = zip_source_buffer_create(file.data(), file.size(), 0, &error);
  // ZIP_CHECKCONS makes libzip apply stricter consistency checks and refuse an archive that fails
  // them, so a sloppy file does not pass just because it can be read.
  zip_t* zip = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  zip_error_fini(&error);
  if (zip == nullptr) {
    // zip_open_from_source takes over the source only when it succeeds. After a failure it still
    // belongs to this function.
    if (source != nullptr) zip_source_free(source);
    return std::nullopt;
  }
  Archive archive;
  bool ok = true;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t k = 0; k < count && ok; ++k) {
    zip_stat_t stat;
    const auto index = static_cast<zip_uint64_t>(k);
    ok = zip_stat_index(zip, index, 0, &stat) == 0;
    zip_file_t* entry = ok ? zip_fopen_index(zip, index, 0) : nullptr;
    ok = entry != nullptr;
    if (!ok) break;
    ByteVector bytes(static_cast<size_t>(stat.size));
    // A short read or an error (-1) differs from the expected size and ends the loop. The entry is
    // closed in either case.
    ok = zip_fread(entry, bytes.data(), bytes.size()) == static_cast<zip_int64_t>(bytes.size());
    zip_fclose(entry);
    archive.names.push_back(stat.name);
    archive.entries[stat.name] = std::move(bytes);
  }
  // The archive was only read, so it is discarded, which frees it and its source without trying to
  // write anything.
  zip_discard(zip);
  if (!ok) return std::nullopt;
  return archive;
}

// 1980-01-01 00:00 as a ZIP header's DOS time and date fields.
constexpr std::pair<uint32_t, uint32_t> kDosEpoch{0x0000, (0 << 9) | (1 << 5) | 1};

// The DOS (time, date) of each entry's central directory record and of its
// local header, straight from the file's bytes; empty when the directory
// cannot be followed (no archive comment: the end record is the last 22 bytes).
std::vector<std::pair<uint32_t, uint32_t>> EntryTimes(const ByteVector& file) {
  // The end record starts with this signature. A file shorter than 22 bytes is turned away first,
  // as the subtraction would wrap around.
  if (file.size() < 22 || Le32(file, file.size() - 22) != 0x06054B50u) return {};
  // Counted from the end, size - 12 is offset 10 of the end record, the number of entries, and
  // size - 6 is offset 16, where the central directory starts.
  const uint32_t count = Le16(file, file.size() - 12);
  size_t at = Le32(file, file.size() - 6);
  std::vector<std::pair<uint32_t, uint32_t>> times;
  for (uint32_t k = 0; k < count; ++k) {
    // 46 is the fixed part of a central directory record and 30 that of a local header. Each is
    // checked to lie within the file before its signature and fields are read.
    if (at + 46 > file.size() || Le32(file, at) != 0x02014B50u) return {};
    const size_t local = Le32(file, at + 42);
    if (local + 30 > file.size() || Le32(file, local) != 0x04034B50u) return {};
    times.emplace_back(Le16(file, at + 12), Le16(file, at + 14));
    times.emplace_back(Le16(file, local + 10), Le16(file, local + 12));
    // The name, extra field and comment follow the fixed part, so their lengths lead to the next
    // record: for "mimetype" with neither extra field nor comment the step is 46 + 8 = 54.
    at += 46 + Le16(file, at + 28) + Le16(file, at + 30) + Le16(file, at + 32);
  }
  return times;
}

// --- stack.xml ---

struct StackLayer {
  std::map<std::string, std::string> attributes;
  std::string Get(const char* name) const {
    const auto found = attributes.find(name);
    // A missing attribute reads as "(none)", so a comparison fails with a readable value instead
    // of an exception.
    return found == attributes.end() ? "(none)" : found->second;
  }
};

struct Stack {
  std::map<std::string, std::string> image;  // the root's attributes
  std::vector<StackLayer> layers;            // as listed: topmost first
  std::vector<std::string> others;           // any other element in the stack
};

std::map<std::string, std::string> Attributes(xmlNode* node) {
  std::map<std::string, std::string> attributes;
  for (xmlAttr* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
    // libxml2 returns a new string that the caller must free. It is copied into the map before
    // that happens.
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(attribute));
    attributes[reinterpret_cast<const char*>(attribute->name)] = reinterpret_cast<const char*>(value);
    xmlFree(value);
  }
  return attributes;
}

bool Named(xmlNode* node, const char* name) {
  // The type is tested first, so the text nodes that hold the white space between elements never
  // match.
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

std::optional<Stack> ParseStack(const ByteVector& xml) {
  // The flags forbid network access and keep the parser from printing its complaints. Malformed
  // XML comes back as a null document.
  xmlDoc* document = xmlReadMemory(reinterpret_cast<const char*>(xml.data()), static_cast<int>(xml.size()),
                                   "stack.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (document == nullptr) return std::nullopt;
  // Stays empty unless the root is an image element with exactly one stack directly inside it.
  std::optional<Stack> stack;
  xmlNode* root = xmlDocGetRootElement(document);
  if (root != nullptr && Named(root, "image")) {
    Stack parsed;
    parsed.image = Attributes(root);
    int stacks = 0;
    for (xmlNode* child = root->children; child != nullptr; child = child->next) {
      if (!Named(child, "stack")) continue;
      ++stacks;
      for (xmlNode* node = child->children; node != nullptr; node = node->next) {
        if (Named(node, "layer")) {
          parsed.layers.push_back(StackLayer{Attributes(node)});
        } else if (node->type == XML_ELEMENT_NODE) {
          // Anything but a layer is noted by name and not entered, so a nested stack would show up
          // here and its layers would not be counted.
          parsed.others.push_back(reinterpret_cast<const char*>(node->name));
        }
      }
    }
    // Layers from several stacks would have been gathered in one list, so such a document is
    // refused instead of being returned as if it were flat.
    if (stacks == 1) stack = std::move(parsed);
  }
  xmlFreeDoc(document);
  return stack;
}

// --- PNG ---

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  ByteVector rgba;  // top row first
};

// The IHDR fields of a PNG, straight from its bytes.
struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  int bitDepth = 0;
  // No PNG colour type is negative, so a header that was never filled in cannot match one.
  int colourType = -1;
};

std::optional<PngHeader> ReadPngHeader(const ByteVector& png) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // 33 bytes are the signature (8) and the whole IHDR chunk: length 4, type 4, data 13 and
  // checksum 4. After this check all the offsets below are within the data.
  if (png.size() < 33 || std::memcmp(png.data(), kSignature, 8) != 0 || std::memcmp(png.data() + 12, "IHDR", 4) != 0) {
    return std::nullopt;
  }
  // PNG stores its numbers with the highest byte first, unlike the ZIP fields that Le32 reads.
  const auto be32 = [&](size_t at) {
    return uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 | png[at + 3];
  };
  return PngHeader{be32(16), be32(20), png[24], png[25]};
}

// Any PNG, expanded to 8-bit RGBA by libpng.
std::optional<Image> DecodePng(const ByteVector& png) {
  png_image image{};
  // The simplified libpng interface needs the version set and the rest zero before the first call.
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return std::nullopt;
  // The format has to be set after the header is read and before PNG_IMAGE_SIZE, which depends on
  // it: four bytes a pixel, so 7 x 5 takes 140 bytes. The row stride 0 further down means rows
  // without padding.
  image.format = PNG_FORMAT_RGBA;
  Image decoded{image.width, image.height, ByteVector(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  return decoded;
}

// Paints `layer` over `canvas` with the OpenRaster default, src-over, at
// `opacity`: both are straight (not premultiplied) RGBA.
void SourceOver(Image* canvas, const Image& layer, double opacity) {
  // The layer must be at least as large as the canvas, since the loop is bounded by the canvas
  // alone. Each pixel depends only on the same pixel of the two images, so the canvas can be
  // changed in place.
  for (size_t k = 0; k < canvas->rgba.size(); k += 4) {
    const double source = layer.rgba[k + 3] / 255.0 * opacity;
    const double below = canvas->rgba[k + 3] / 255.0;
    // An example: an opaque 200 at opacity 0.5 over an opaque 100 has source 0.5 and alpha 0.5 + 1
    // * 0.5 = 1, and the colour becomes (200 * 0.5 + 100 * 0.5) / 1 = 150.
    const double alpha = source + below * (1 - source);
    for (size_t c = 0; c < 3; ++c) {
      // Where both are fully transparent there is no colour to recover, and dividing by alpha
      // would be a division by zero.
      const double mixed = alpha == 0 ? 0
                                      : (layer.rgba[k + c] * source + canvas->rgba[k + c] * below * (1 - source)) /
                                            alpha;
      canvas->rgba[k + c] = static_cast<uint8_t>(std::lround(mixed));
    }
    canvas->rgba[k + 3] = static_cast<uint8_t>(std::lround(alpha * 255));
  }
}

// --- Pictures ---

std::vector<uint8_t> GreyRamp() {
  // 256 entries of four bytes: blue, green, red and a reserved byte that stays 0. It stands in for
  // the palette of a draft that has none.
  std::vector<uint8_t> ramp(1024, 0);
  for (size_t k = 0; k < 256; ++k) ramp[4 * k] = ramp[4 * k + 1] = ramp[4 * k + 2] = static_cast<uint8_t>(k);
  return ramp;
}

ByteVector Varied(size_t count, uint8_t seed) {
  ByteVector pixels(count);
  // The sum is cut to its low byte. Seed 1 gives 1, 38, 75 and so on, and at k = 7 it is 1 + 259 +
  // 1 = 261, stored as 5. The k / 7 term breaks up the regular step of 37.
  for (size_t k = 0; k < count; ++k) pixels[k] = static_cast<uint8_t>(seed + 37 * k + k / 7);
  return pixels;
}

// `pixels` with every `period`-th one set to `key`, so the key shows up in
// every row and column phase.
ByteVector WithKey(ByteVector pixels, uint8_t key, size_t period) {
  // The first pixel of a non-empty plane is set whatever the period. The period must not be 0, or
  // the loop would not end.
  for (size_t k = 0; k < pixels.size(); k += period) pixels[k] = key;
  return pixels;
}

tw::LayerDraft Layer(ByteVector pixels, uint32_t key, uint32_t tone,
                     tw::PixelEncoding encoding = tw::PixelEncoding::raw) {
  tw::LayerDraft layer;
  layer.pixels = std::move(pixels);
  layer.key = key;
  layer.tone = tone;
  layer.pixelEncoding = encoding;
  return layer;
}

struct PictureCase {
  const char* name;
  tw::PictureDraft draft;  // layers from the draft; empty with `sample`
  // When set, PictureOf takes the picture from the samples directory and ignores the draft.
  const char* sample = nullptr;
};

// 7 x 5: stride 8 leaves a filler column, and a height that is no multiple of
// 4 shows whether the screen is anchored at the top row.
tw::PictureDraft ManyKindsOfLayer() {
  tw::PictureDraft draft;
  draft.width = 7;
  draft.height = 5;
  draft.palette = tw::MakePalette(5);
  // Rows are padded to a multiple of four bytes, so five rows of 8 bytes make 40.
  const size_t plane = 40;
  tw::LayerDraft base = Layer(WithKey(Varied(plane, 1), 9, 3), 9, 4);  // the base ignores key and tone
  draft.layers.push_back(base);
  draft.layers.push_back(Layer(WithKey(Varied(plane, 2), 9, 3), 9, 8, tw::PixelEncoding::runLength));
  draft.layers.push_back(Layer(Varied(plane, 3), 300, 20));  // no key can match; a tone above 16 is 16
  draft.layers.push_back(Layer(WithKey(Varied(plane, 4), 0, 2), 0, 0));  // tone 0: kept, but drawn at opacity 0
  tw::LayerDraft masked = Layer(WithKey(ByteVector(plane, 77), 5, 5), 5, 1, tw::PixelEncoding::runLength);
  masked.palette = tw::MakePalette(9);  // a layer's own table is not the picture's
  // ByDefaultEachLayerKeepsItsPlane... computes the expected pixels from the key and the picture's
  // own palette alone, so neither this mask nor the layer's table may show in the output.
  masked.maskBits = ByteVector(plane, 1);
  masked.maskEncoding = tw::MaskEncoding::packed;
  draft.layers.push_back(masked);
  draft.layers.push_back(Layer(WithKey(Varied(plane, 6), 200, 4), 200, 13));
  return draft;
}

tw::PictureDraft GreyTwoLayers() {
  tw::PictureDraft draft;
  draft.width = 4;
  draft.height = 4;
  // A pixel is one byte, so the key 256 matches none and the layer is opaque throughout.
  draft.layers.push_back(Layer(Varied(16, 40), 256, 16));
  draft.layers.push_back(Layer(WithKey(Varied(16, 41), 12, 2), 12, 16));
  return draft;
}

std::vector<PictureCase> PictureCases() {
  return {{"six kinds of layer, 7 x 5", ManyKindsOfLayer()},
          {"grey ramp, 4 x 4", GreyTwoLayers()},
          {"samples/sunset.trn", {}, "sunset.trn"}};
}

// --- The fixture ---

class OraTest : public tooltest::ToolTest {
 protected:
  Outcome Run(const char* program, const std::vector<std::string>& args) { return Start(program, args); }
  // With `fileSizeLimit`, writing past that many bytes fails (EFBIG).
  Outcome Trnconv(const std::vector<std::string>& args, rlim_t fileSizeLimit = 0) {
    // The default 0 stands for no limit: Export writes whole archives with it.
    Launching setup;
    setup.fileSizeLimit = fileSizeLimit;
    return Start(TRNCONV_PATH, args, setup);
  }

  ByteVector PictureOf(const PictureCase& c) {
    return c.sample != nullptr ? ReadBytes(fs::path(SAMPLES_DIR) / c.sample) : tw::WritePicture(c.draft);
  }

  // Converts `in` to OUT.ora (with `options`) and reads the archive back.
  std::optional<Archive> Export(const std::string& in, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = options;
    args.push_back(in);
    args.push_back(At("out.ora"));
    const Outcome run = Trnconv(args);
    // EXPECT and not ASSERT, because ASSERT can be used only in functions that return void.
    // Callers assert that the returned archive has a value instead.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // OUT.ora stays in the work directory. Several tests go on to read its raw bytes, copy it or
    // rename it.
    return ReadArchive(ReadBytes(At("out.ora")));
  }

  // trnconv's flattened PNG of `in`, its bytes.
  ByteVector FlatPng(const std::string& in) {
    const Outcome run = Trnconv({in, At("flat.png")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // flat.png stays behind too, so a test that checks the exact listing has to remove it first.
    return ReadBytes(At("flat.png"));
  }

};

// The layers of `stack`, bottom first, as decoded PNGs with their opacities.
struct LayerImage {
  Image image;
  double opacity;
};

std::vector<LayerImage> BottomFirst(const Stack& stack, const Archive& archive) {
  std::vector<LayerImage> layers;
  // stack.xml lists the topmost layer first, while painting has to start from the bottom, so the
  // list is walked backwards.
  for (auto layer = stack.layers.rbegin(); layer != stack.layers.rend(); ++layer) {
    const auto entry = archive.entries.find(layer->Get("src"));
    EXPECT_NE(entry, archive.entries.end()) << layer->Get("src");
    // The checks above record a failure but do not stop, so this return keeps the missing entry
    // from being used. Callers notice the empty result by its size.
    if (entry == archive.entries.end()) return {};
    std::optional<Image> image = DecodePng(entry->second);
    EXPECT_TRUE(image.has_value()) << layer->Get("src");
    if (!image) return {};
    // A layer without an opacity attribute reads as "(none)", for which stod throws, so the test
    // fails there instead of assuming a value.
    layers.push_back({std::move(*image), std::stod(layer->Get("opacity"))});
  }
  return layers;
}

// --- Structure ---

TEST_F(OraTest, MimetypeComesFirstStoredWithoutExtraField) {
  for (const PictureCase& c : PictureCases()) {
    SCOPED_TRACE(c.name);
    const std::optional<Archive> archive = Export(Put("in.trn", PictureOf(c)));
    ASSERT_TRUE(archive.has_value());
    // The checks below need the local header as it stands in the file, so they use the raw bytes
    // and not what libzip reports.
    const ByteVector file = ReadBytes(At("out.ora"));
    // 54 is the fixed header (30), the name (8) and the stored content (16), so all the offsets
    // used below exist.
    ASSERT_GE(file.size(), 54u);
    EXPECT_EQ(Le32(file, 0), 0x04034B50u);  // a local file header
    EXPECT_EQ(Le16(file, 6) & 0x08, 0u);    // no data descriptor: the sizes are in the header
    EXPECT_EQ(Le16(file, 8), 0u);           // stored
    EXPECT_EQ(Le32(file, 18), 16u);         // compressed size
    EXPECT_EQ(Le32(file, 22), 16u);         // uncompressed size
    EXPECT_EQ(Le16(file, 26), 8u);          // name length
    EXPECT_EQ(Le16(file, 28), 0u);          // extra field length
    // Name and content adjoin because the extra field is empty and the entry is stored. Programs
    // that sniff the type look for these bytes at fixed places.
    EXPECT_EQ(std::string(file.begin() + 30, file.begin() + 54), "mimetypeimage/openraster");
    ASSERT_FALSE(archive->names.empty());
    EXPECT_EQ(archive->names[0], "mimetype");
  }
}

TEST_F(OraTest, StackListsEveryLayerTopmostFirstAndEachPngIsAFullSizeRgbaImage) {
  for (const PictureCase& c : PictureCases()) {
    SCOPED_TRACE(c.name);
    const ByteVector picture = PictureOf(c);
    // Size and layer count come from the picture's own header, so the check also works for the
    // sample, which has no draft to ask.
    const uint32_t width = Le32(picture, 136);
    const uint32_t height = Le32(picture, 140);
    const uint32_t layerCount = Le32(picture, 144);
    const std::optional<Archive> archive = Export(Put("in.trn", picture));
    ASSERT_TRUE(archive.has_value());
    std::set<std::string> expectedNames = {"mimetype", "stack.xml", "mergedimage.png", "Thumbnails/thumbnail.png"};
    for (uint32_t k = 1; k <= layerCount; ++k) expectedNames.insert("data/layer" + std::to_string(k) + ".png");
    EXPECT_EQ(std::set<std::string>(archive->names.begin(), archive->names.end()), expectedNames);
    // The set above hides repeated names. The count shows that no entry is in the archive twice.
    EXPECT_EQ(archive->names.size(), expectedNames.size());

    const std::optional<Stack> stack = ParseStack(archive->entries.at("stack.xml"));
    ASSERT_TRUE(stack.has_value());
    EXPECT_EQ(stack->image.at("w"), std::to_string(width));
    EXPECT_EQ(stack->image.at("h"), std::to_string(height));
    EXPECT_TRUE(stack->others.empty());
    ASSERT_EQ(stack->layers.size(), layerCount);
    for (size_t k = 0; k < stack->layers.size(); ++k) {
      const StackLayer& layer = stack->layers[k];
      // Files are numbered from 1 at the bottom. With six layers the first one listed is number 6
      // and the last is number 1.
      const std::string number = std::to_string(layerCount - k);  // topmost first
      SCOPED_TRACE("listed " + std::to_string(k) + ", " + layer.Get("name"));
      EXPECT_EQ(layer.Get("name"), "Layer " + number);
      EXPECT_EQ(layer.Get("src"), "data/layer" + number + ".png");
      EXPECT_EQ(layer.Get("x"), "0");
      EXPECT_EQ(layer.Get("y"), "0");
      EXPECT_EQ(layer.Get("visibility"), "visible");
      EXPECT_EQ(layer.Get("composite-op"), "svg:src-over");
      // The header is read directly because DecodePng expands any PNG to RGBA and would hide a
      // file stored with a palette or without alpha.
      const std::optional<PngHeader> png = ReadPngHeader(archive->entries.at(layer.Get("src")));
      ASSERT_TRUE(png.has_value());
      EXPECT_EQ(png->width, width);
      EXPECT_EQ(png->height, height);
      EXPECT_EQ(png->bitDepth, 8);
      EXPECT_EQ(png->colourType, PNG_COLOR_TYPE_RGB_ALPHA);
      EXPECT_TRUE(DecodePng(archive->entries.at(layer.Get("src"))).has_value());
    }
  }
}

TEST_F(OraTest, MergedImageIsTrnconvsPngAndTheThumbnailFits256) {
  struct SizeCase {
    const char* name;
    uint32_t width, height;
    uint32_t thumbWidth, thumbHeight;
    bool layers = true;
  };
  // The longer side is brought down to 256 and the other is rounded to the nearest pixel: 40 * 256
  // / 600 = 17.07 gives 17, and 30 * 256 / 1000 = 7.68 gives 8. Pictures that fit already are not
  // enlarged.
  const SizeCase cases[] = {
      {"small: kept", 7, 5, 7, 5},
      {"wide: scaled to 256 across", 600, 40, 256, 17},
      {"tall: scaled to 256 down", 30, 1000, 8, 256},
      {"exactly 256", 256, 256, 256, 256},
      {"halved: each pixel the mean of 2 x 2", 512, 300, 256, 150},
      // Nothing to stack; the flattened picture is colour 0 throughout.
      {"no layers", 6, 3, 6, 3, false},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    tw::PictureDraft draft;
    draft.width = c.width;
    draft.height = c.height;
    draft.palette = tw::MakePalette(3);
    // The plane includes the filler at the end of each row, so it can be larger than width times
    // height.
    const size_t plane = static_cast<size_t>(tw::PlaneSize(c.width, c.height));
    if (c.layers) {
      draft.layers.push_back(Layer(Varied(plane, 1), 256, 16, tw::PixelEncoding::runLength));
      draft.layers.push_back(Layer(WithKey(Varied(plane, 2), 4, 3), 4, 8));
    }
    const std::string in = Put("in.trn", tw::WritePicture(draft));
    const std::optional<Archive> archive = Export(in);
    ASSERT_TRUE(archive.has_value());
    const std::optional<Stack> stack = ParseStack(archive->entries.at("stack.xml"));
    ASSERT_TRUE(stack.has_value());
    EXPECT_EQ(stack->layers.size(), draft.layers.size());
    const ByteVector flat = FlatPng(in);
    // Compared byte for byte, not just by pixels: the merged image has to be the very PNG that
    // trnconv writes for the same picture.
    EXPECT_EQ(archive->entries.at("mergedimage.png"), flat);
    const std::optional<Image> thumbnail = DecodePng(archive->entries.at("Thumbnails/thumbnail.png"));
    ASSERT_TRUE(thumbnail.has_value());
    EXPECT_EQ(thumbnail->width, c.thumbWidth);
    EXPECT_EQ(thumbnail->height, c.thumbHeight);
    const std::optional<Image> picture = DecodePng(flat);
    ASSERT_TRUE(picture.has_value());
    if (c.thumbWidth == c.width && c.thumbHeight == c.height) {
      EXPECT_EQ(thumbnail->rgba, picture->rgba);  // nothing to scale: the picture itself
    }
    // True for the 512 x 300 case alone, where each thumbnail pixel covers exactly four picture
    // pixels and the expected value can be computed here.
    if (c.thumbWidth * 2 == c.width && c.thumbHeight * 2 == c.height) {
      ByteVector means;
      for (uint32_t y = 0; y < c.thumbHeight; ++y) {
        for (uint32_t x = 0; x < c.thumbWidth; ++x) {
          for (size_t channel = 0; channel < 4; ++channel) {
            uint32_t sum = 0;
            for (const uint32_t dy : {0u, 1u}) {
              for (const uint32_t dx : {0u, 1u}) {
                sum += picture->rgba[((2 * y + dy) * size_t{c.width} + 2 * x + dx) * 4 + channel];
              }
            }
            // Adding 2 before the division rounds to nearest with halves going up: 10, 10, 11 and
            // 11 add up to 42, and (42 + 2) / 4 = 11.
            means.push_back(static_cast<uint8_t>((sum + 2) / 4));
          }
        }
      }
      // The vectors are compared inside EXPECT_TRUE so that a failure prints this message and not
      // the contents of both images.
      EXPECT_TRUE(thumbnail->rgba == means) << "not the mean of each 2 x 2 block";
    }
  }
}

// --- Pixels ---

TEST_F(OraTest, ByDefaultEachLayerKeepsItsPlaneWithTheKeyTransparentAndTheToneAsOpacity) {
  for (const PictureCase& c : PictureCases()) {
    if (c.sample != nullptr) continue;  // needs the layers' pixels from a draft
    SCOPED_TRACE(c.name);
    const std::optional<Archive> archive = Export(Put("in.trn", PictureOf(c)));
    ASSERT_TRUE(archive.has_value());
    const std::optional<Stack> stack = ParseStack(archive->entries.at("stack.xml"));
    ASSERT_TRUE(stack.has_value());
    const std::vector<LayerImage> layers = BottomFirst(*stack, *archive);
    ASSERT_EQ(layers.size(), c.draft.layers.size());
    const ByteVector colours = c.draft.palette.value_or(GreyRamp());  // blue, green, red, reserved
    const uint32_t stride = tw::Stride(c.draft.width);
    for (size_t d = 0; d < layers.size(); ++d) {
      SCOPED_TRACE("layer " + std::to_string(d));
      const tw::LayerDraft& draft = c.draft.layers[d];
      const uint32_t tone = std::min<uint32_t>(draft.tone, 16);
      // The base is fully opaque whatever its tone, and a tone above 16 counts as 16. Sixteenths
      // are exact in binary, 13 / 16 being 0.8125, so the doubles can be compared for equality if
      // the file gives all the digits.
      EXPECT_EQ(layers[d].opacity, d == 0 ? 1.0 : tone / 16.0);
      const Image& image = layers[d].image;
      size_t transparent = 0;
      for (uint32_t y = 0; y < c.draft.height; ++y) {
        for (uint32_t x = 0; x < c.draft.width; ++x) {
          // For the picture 5 rows high with stride 8, the top row y = 0 is stored as row 4 and
          // starts at index 32.
          const uint8_t value = draft.pixels[(c.draft.height - 1 - y) * stride + x];  // stored bottom row first
          const uint8_t* got = &image.rgba[(size_t{y} * c.draft.width + x) * 4];
          const uint8_t* quad = &colours[4 * size_t{value}];
          // The base is drawn without a key. A key of 256 or more never equals a byte, so such a
          // layer has no transparent pixel.
          const bool keyed = d > 0 && value == draft.key;
          transparent += keyed ? 1 : 0;
          // A keyed pixel keeps its palette colour and loses only its alpha. The palette holds
          // blue first, so quad[2] is the red that RGBA starts with.
          EXPECT_EQ(ByteVector(got, got + 4), (ByteVector{quad[2], quad[1], quad[0], uint8_t(keyed ? 0 : 255)}))
              << "x " << x << ", y " << y << ", value " << int{value};
        }
      }
      if (d > 0 && draft.key < 256) {
        EXPECT_GT(transparent, 0u);  // the case shows the key
      }
    }
  }
}

TEST_F(OraTest, WithExactTonesCompositingTheLayersGivesTheFlattenedPicture) {
  for (const PictureCase& c : PictureCases()) {
    SCOPED_TRACE(c.name);
    const std::string in = Put("in.trn", PictureOf(c));
    // With this option the tone goes into the pixels themselves as a pattern of shown and hidden
    // ones, and not into the layer's opacity.
    const std::optional<Archive> archive = Export(in, {"--exact-tones"});
    ASSERT_TRUE(archive.has_value());
    const std::optional<Stack> stack = ParseStack(archive->entries.at("stack.xml"));
    ASSERT_TRUE(stack.has_value());
    const std::vector<LayerImage> layers = BottomFirst(*stack, *archive);
    ASSERT_FALSE(layers.empty());
    // Painting starts on a fully transparent canvas the size of the bottom layer, so that layer
    // goes through the same arithmetic as the others.
    Image canvas{layers[0].image.width, layers[0].image.height, ByteVector(layers[0].image.rgba.size(), 0)};
    size_t screened = 0;  // pixels the screen hid: the case must have some
    for (const LayerImage& layer : layers) {
      // The tone is already in the pixels. An opacity below 1 would apply it a second time.
      EXPECT_EQ(layer.opacity, 1.0);
      SourceOver(&canvas, layer.image, layer.opacity);
      for (size_t k = 3; k < layer.image.rgba.size(); k += 4) screened += layer.image.rgba[k] == 0 ? 1u : 0u;
    }
    EXPECT_GT(screened, 0u);
    const ByteVector flat = FlatPng(in);
    EXPECT_EQ(archive->entries.at("mergedimage.png"), flat);
    const std::optional<Image> flattened = DecodePng(flat);
    ASSERT_TRUE(flattened.has_value());
    // Alphas of 0 and 255 at opacity 1 select one colour or the other without mixing, so the
    // result can be required to be equal and not merely close.
    EXPECT_TRUE(canvas.rgba == flattened->rgba) << "the composite differs from trnconv's PNG";
  }
}

// --- Other programs ---

TEST_F(OraTest, GlibSniffsOpenRasterFromTheBytesAlone) {
  for (const PictureCase& c : PictureCases()) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Export(Put("in.trn", PictureOf(c))).has_value());
    // No extension to go by: only the bytes at offsets 30 and 38 can say it.
    fs::copy_file(At("out.ora"), At("unnamed"));
    const Outcome run = Run("gio", {"info", "-a", "standard::content-type", At("unnamed")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("standard::content-type: image/openraster\n"), std::string::npos) << run.out;
    // copy_file throws when its target exists, so the copy must be gone before the next picture.
    fs::remove(At("unnamed"));
  }
}

TEST_F(OraTest, QtsOpenRasterPluginReadsTheFileAsTrnconvsPng) {
  for (const PictureCase& c : PictureCases()) {
    for (const char* name : {"out.ora", "unnamed"}) {  // by extension, and by content
      SCOPED_TRACE(std::string(c.name) + ", " + name);
      const std::string in = Put("in.trn", PictureOf(c));
      ASSERT_TRUE(Export(in).has_value());
      // Renaming leaves no file with the .ora extension, so the plug-in has to be chosen by
      // content.
      if (std::string(name) != "out.ora") fs::rename(At("out.ora"), At(name));
      // The decoded pixels go to dir_, outside the names that the pictures use in work_.
      const Outcome run = Run(QT_IMAGE_READ_PATH, {At(name), (dir_ / "qt.rgba").string()});
      ASSERT_EQ(run.exitCode, 0) << run.err;
      const std::optional<Image> flat = DecodePng(FlatPng(in));
      ASSERT_TRUE(flat.has_value());
      // The reader prints the name of the format that Qt chose, followed by the size, which shows
      // that the OpenRaster plug-in did the reading and not another one.
      EXPECT_EQ(run.out, "ora " + std::to_string(flat->width) + " " + std::to_string(flat->height) + "\n");
      EXPECT_TRUE(ReadBytes(dir_ / "qt.rgba") == flat->rgba) << "Qt's image differs from trnconv's PNG";
      fs::remove(At(name));
    }
  }
}

// --- Repeatable, and within bounds ---

// The same pictures give the same bytes whenever and wherever they are
// converted: in another time zone, with the inputs' times changed, several at
// once instead of one at a time. No entry carries the clock's time.
TEST_F(OraTest, TheSamePicturesGiveTheSameBytesWhereverAndHoweverConverted) {
  const std::vector<PictureCase> pictures = PictureCases();
  std::vector<std::string> inputs;
  for (size_t k = 0; k < pictures.size(); ++k) inputs.push_back(Put(std::to_string(k) + ".trn", PictureOf(pictures[k])));
  // Each call converts all the inputs into a directory of its own and returns the files by name,
  // so two runs can be compared as whole maps.
  const auto convert = [&](const std::string& out, const char* jobs, const char* zone) {
    std::vector<std::string> args = {"-q", "-o", At(out), "--format", "ora", "-j", jobs};
    args.insert(args.end(), inputs.begin(), inputs.end());
    Launching setup;
    setup.environment = {std::string("TZ=") + zone};
    const Outcome run = Start(TRNCONV_PATH, args, setup);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::map<std::string, ByteVector> tree;
    for (const auto& entry : fs::directory_iterator(work_ / out)) {
      tree[entry.path().filename().string()] = ReadBytes(entry.path());
    }
    return tree;
  };
  // POSIX zone rules, which need no time zone database: UTC, and 14 hours east.
  const std::map<std::string, ByteVector> once = convert("once", "1", "UTC0");
  // Moves the inputs' times back by 3000 days, so a date taken from them would differ between the
  // two runs.
  for (const std::string& in : inputs) fs::last_write_time(in, fs::last_write_time(in) - std::chrono::hours(24 * 3000));
  // In POSIX zone rules the sign is reversed: -14 is fourteen hours ahead of UTC. Three jobs for
  // three pictures let all of them be converted at once.
  const std::map<std::string, ByteVector> again = convert("again", "3", "EAST-14");
  // Two empty maps would be equal as well, so the number of outputs is checked first.
  ASSERT_EQ(once.size(), pictures.size());
  EXPECT_TRUE(again == once);
  for (const auto& [name, bytes] : once) {
    SCOPED_TRACE(name);
    const std::optional<Archive> archive = ReadArchive(bytes);
    ASSERT_TRUE(archive.has_value());
    const std::vector<std::pair<uint32_t, uint32_t>> times = EntryTimes(bytes);
    // Each entry has one time in the central directory and one in its local header. The count also
    // catches the empty result that EntryTimes gives when it cannot follow the directory, which
    // the loop below would let pass.
    EXPECT_EQ(times.size(), 2 * archive->names.size());
    for (const auto& time : times) EXPECT_EQ(time, kDosEpoch);
  }
}

// Each entry is made as libzip comes to it and freed once written, and a
// layer's RGBA rows one at a time. For the 60 MB picture of makesamples
// --large that took about 150 MB of address space, where holding every
// layer's PNG to the end took about 240 MB. Below the new bound the writer
// fails in one line and leaves no file. With room for more, it makes the
// entries on as many threads as the room holds, and still fits.
TEST_F(OraTest, TheLargePictureIsWrittenHoldingOneEntryAtATime) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves far more address space than these limits";
#else
  const Outcome made = Start(MAKESAMPLES_PATH, {"--large", At("large.trn")});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const struct {
    rlim_t megabytes;
    bool fits;
  } cases[] = {{195, true}, {120, false}, {600, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.megabytes) + " MB of address space");
    Launching limited;
    limited.addressSpaceLimit = c.megabytes << 20;
    const Outcome run = Start(TRNCONV_PATH, {At("large.trn"), At("large.ora")}, limited);
    if (c.fits) {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      const std::optional<Archive> archive = ReadArchive(ReadBytes(At("large.ora")));
      ASSERT_TRUE(archive.has_value());
      EXPECT_EQ(archive->names.size(), 9u);  // 5 layers, besides the mimetype, stack, merged image and thumbnail
      fs::remove(At("large.ora"));
    } else {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.err, At("large.ora") + ": cannot write: out of memory\n");
    }
    EXPECT_EQ(Listing(work_), (std::set<std::string>{"large.trn"}));
  }
#endif
}

// --- Refusals and failures ---

TEST_F(OraTest, RefusedPicturesGetOneLineAndNoFile) {
  tw::PictureDraft cutDraft = GreyTwoLayers();
  std::vector<tw::WrittenLayer> at;
  ByteVector cut = tw::WritePicture(cutDraft, &at);
  cut.resize(at[1].pixelStart + 3);
  tw::PictureDraft noColumns;
  noColumns.height = 2;
  noColumns.layers.push_back(Layer({}, 256, 16));
  // One pixel a layer, 4 bytes of plane each: a small file of many layers.
  const auto manyLayers = [](uint32_t count) {
    tw::PictureDraft draft;
    draft.width = 1;
    draft.height = 1;
    for (uint32_t k = 0; k < count; ++k) draft.layers.push_back(Layer(ByteVector(4, uint8_t(k)), 256, 16));
    return tw::WritePicture(draft);
  };
  const std::string limit = "4096";
  const struct {
    const char* name;
    ByteVector picture;
    std::string message;  // after "IN: "; empty: the same as for PNG output
  } cases[] = {
      {"broken data", cut, ""},
      {"not a picture", ByteVector(100, 'T'), ""},
      {"a side of 0", tw::WritePicture(noColumns),
       "cannot be written as OUT: a PNG cannot hold 0 x 2 pixels (each side must be 1 to 2147483647)"},
      {"one layer too many", manyLayers(4097),
       "cannot be written as OUT: 4097 layers are too many to keep apart (at most " + limit + ")"},
  };
  for (const auto& c : cases) {
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (earlier ? ", over an earlier output" : ""));
      fs::remove_all(work_);
      fs::create_directory(work_);
      const std::string in = Put("in.trn", c.picture);
      const std::string out = At("out.ora");
      if (earlier) Put("out.ora", ByteVector{'o', 'l', 'd'});
      const Outcome run = Trnconv({in, out});
      EXPECT_EQ(run.exitCode, 1);
      std::string expected;
      if (c.message.empty()) {
        const Outcome png = Trnconv({in, At("out.png")});
        EXPECT_EQ(png.exitCode, 1);
        expected = png.err;
      } else {
        expected = in + ": " + c.message + "\n";
        expected.replace(expected.find("OUT"), 3, out);
      }
      EXPECT_EQ(run.err, expected);
      std::set<std::string> files{"in.trn"};
      if (earlier) files.insert("out.ora");
      EXPECT_EQ(Listing(work_), files);
      if (earlier) {
        EXPECT_EQ(ReadBytes(out), (ByteVector{'o', 'l', 'd'}));
      }
    }
  }
  // The limit itself is allowed.
  fs::remove_all(work_);
  fs::create_directory(work_);
  const std::optional<Archive> archive = Export(Put("in.trn", manyLayers(4096)));
  ASSERT_TRUE(archive.has_value());
  const std::optional<Stack> stack = ParseStack(archive->entries.at("stack.xml"));
  ASSERT_TRUE(stack.has_value());
  EXPECT_EQ(stack->layers.size(), 4096u);
}

TEST_F(OraTest, AWriteThatFailsMidwayLeavesNoFile) {
  // The sample's archive is about 33 KB: the writes fail in its first entries,
  // in its layers, and in the central directory at the very end.
  const std::string in = Put("in.trn", ReadBytes(fs::path(SAMPLES_DIR) / "sunset.trn"));
  ASSERT_TRUE(Export(in).has_value());
  // The limits are derived from the size of a complete archive, so the test keeps its aim if the
  // sample or the compression changes.
  const uintmax_t whole = fs::file_size(At("out.ora"));
  fs::remove(At("out.ora"));
  // The last limit is 10 bytes short, which falls inside the 22-byte end record: everything but
  // the end of the file has been written by then.
  for (const rlim_t limit : {rlim_t{300}, rlim_t{whole / 2}, rlim_t{whole - 10}}) {
    SCOPED_TRACE("writes fail past " + std::to_string(limit) + " of " + std::to_string(whole) + " bytes");
    const std::string out = Put("out.ora", ByteVector{'o', 'l', 'd'});
    const Outcome run = Trnconv({in, out}, limit);
    EXPECT_EQ(run.exitCode, 1);
    // Going past the file size limit also raises SIGXFSZ, which ends a process by default. This
    // message can appear only while that signal is ignored or handled.
    EXPECT_EQ(run.err, out + ": cannot write: " + std::strerror(EFBIG) + "\n");
    EXPECT_EQ(ReadBytes(out), (ByteVector{'o', 'l', 'd'}));
    EXPECT_EQ(Listing(work_), (std::set<std::string>{"in.trn", "out.ora"}));
  }
}

TEST_F(OraTest, ExactTonesIsOnlyForOpenRaster) {
  const std::string in = Put("in.trn", tw::WritePicture(GreyTwoLayers()));
  const std::vector<std::string> cases[] = {
      {"--exact-tones", in, At("out.png")},
      {in, At("out.bmp"), "--exact-tones"},
      {"--exact-tones", "--format", "bmp", in, "-"},
      {"-o", At("pngs"), "--exact-tones", in},  // a batch writes PNG unless told otherwise
  };
  for (const auto& args : cases) {
    // The trace uses three arguments, so each case in the table must have at least that many.
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
    const Outcome run = Trnconv(args);
    // A mistake on the command line gives 2, unlike the 1 of a conversion that fails.
    EXPECT_EQ(run.exitCode, 2);
    // Only the first line is compared, which leaves room for more text after it.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
              "trnconv: --exact-tones is for OpenRaster output (OUT.ora, --format ora)");
    EXPECT_EQ(run.out, "");
    // The batch case shows that the output directory is not even created.
    EXPECT_EQ(Listing(work_), std::set<std::string>{"in.trn"});
  }
}

TEST_F(OraTest, ABatchAndStandardOutputWriteWhatOneConversionWrites) {
  const std::string in = Put("in.trn", tw::WritePicture(ManyKindsOfLayer()));
  for (const bool exact : {false, true}) {
    SCOPED_TRACE(exact ? "exact tones" : "tones as opacity");
    const std::vector<std::string> tones = exact ? std::vector<std::string>{"--exact-tones"} : std::vector<std::string>{};
    // Export leaves its file as out.ora, which the loop below uses as the reference for the other
    // two ways of writing.
    const std::optional<Archive> single = Export(in, tones);
    ASSERT_TRUE(single.has_value());

    std::vector<std::string> batch = {"-o", At("batch"), "--format", "ora", "-q", in};
    batch.insert(batch.end(), tones.begin(), tones.end());
    const Outcome batched = Trnconv(batch);
    EXPECT_EQ(batched.exitCode, 0) << batched.err;
    EXPECT_EQ(Listing(work_ / "batch"), std::set<std::string>{"in.ora"});

    std::vector<std::string> piped = {"--format", "ora", in, "-"};
    piped.insert(piped.end(), tones.begin(), tones.end());
    const Outcome written = Trnconv(piped);  // standard output goes to a file here
    EXPECT_EQ(written.exitCode, 0) << written.err;

    const struct {
      const char* name;
      ByteVector bytes;
    } outputs[] = {{"-o DIR", ReadBytes(work_ / "batch" / "in.ora")},
                   {"standard output", ByteVector(written.out.begin(), written.out.end())}};
    for (const auto& output : outputs) {
      SCOPED_TRACE(output.name);
      EXPECT_EQ(output.bytes, ReadBytes(At("out.ora")));
      const std::optional<Archive> archive = ReadArchive(output.bytes);
      ASSERT_TRUE(archive.has_value());
      EXPECT_EQ(archive->names, single->names);
      EXPECT_TRUE(archive->entries == single->entries);
    }
    // The next pass must start without this directory, or its listing could be satisfied by the
    // file written in this one.
    fs::remove_all(work_ / "batch");
  }
}

// --- The writer on its own ---

void* Allocate(uint32_t size, void*) { return std::malloc(size); }
// Allocate and Release are a malloc and free pair, which is why WriteTo can give the decoded
// blocks back with std::free.
void Release(void* block, void*) { std::free(block); }

// Writes `picture` with WriteOpenRaster to `file` on `threads` threads; false when it fails.
bool WriteTo(std::FILE* file, const ByteVector& picture, LayerTones tones, unsigned threads = 4) {
  DecodedPicture decoded{};
  if (DecodePicture(Bytes(picture), BlockAllocator{Allocate, Release, nullptr}, &decoded) != DecodeStatus::ok) {
    return false;
  }
  std::string error;
  const bool written = WriteOpenRaster(file, Bytes(picture), decoded, tones, threads, &error);
  EXPECT_EQ(error, "");
  std::free(decoded.info);
  std::free(decoded.pixels);
  return written;
}

// Writes `picture` to a pipe and returns what came out of it.
ByteVector ThroughAPipe(const ByteVector& picture, LayerTones tones) {
  int ends[2];
  if (pipe(ends) != 0) return {};
  ByteVector piped;
  // A pipe holds a limited amount, so writing and then reading in one thread would block for good
  // once an archive exceeded it. The reader drains the pipe while the writer fills it.
  std::thread reader([&] {
    uint8_t chunk[4096];
    // read gives 0 once the write end is closed and the pipe is empty, which ends the loop, as an
    // error does.
    for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;) piped.insert(piped.end(), chunk, chunk + got);
    close(ends[0]);
  });
  std::FILE* stream = fdopen(ends[1], "wb");
  EXPECT_NE(stream, nullptr);
  if (stream != nullptr) {
    EXPECT_TRUE(WriteTo(stream, picture, tones));
    // Closing flushes what the stream still holds and closes ends[1], which is the reader's signal
    // to stop. It has to come before the join.
    std::fclose(stream);
  } else {
    // Without a stream nothing else would close the write end, and the join below would wait
    // forever.
    close(ends[1]);
  }
  // The reader appends to `piped` from its own thread, so it must have finished before the vector
  // is returned.
  reader.join();
  return piped;
}

// libzip and what it brings are loaded for OpenRaster output only, from
// trnconv's module; PNG and BMP output start without them.
TEST_F(OraTest, TheOpenRasterModuleAndLibzipAreLoadedOnlyForOpenRasterOutput) {
  const std::string in = Put("in.trn", tw::WritePicture(GreyTwoLayers()));
  const struct {
    const char* out;
    bool loads;
  } cases[] = {{"out.png", false}, {"out.bmp", false}, {"out.ora", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    Launching setup;
    setup.environment = {"LD_DEBUG=files"};  // the dynamic loader names each object it loads
    const Outcome run = Start(TRNCONV_PATH, {in, At(c.out)}, setup);
    EXPECT_EQ(run.exitCode, 0);
    // The loader's report goes to standard error along with the tool's own messages, so this test
    // cannot require it to be empty.
    EXPECT_EQ(run.err.find("file=libzip.so") != std::string::npos, c.loads) << run.err;
    EXPECT_EQ(run.err.find("/openraster.so [0];  dynamically loaded by") != std::string::npos, c.loads) << run.err;
    EXPECT_TRUE(fs::exists(At(c.out)));
  }
}

// A trnconv without its module (here a copy of it elsewhere) says so in one
// line for OpenRaster output and writes nothing; other output is unchanged.
TEST_F(OraTest, WithoutItsModuleOpenRasterOutputFailsInOneLineAndTheOtherTypesWork) {
  const std::string in = Put("in.trn", tw::WritePicture(GreyTwoLayers()));
  // The reference comes from the installed trnconv and its file is removed, so that the listings
  // in the loop hold nothing but the input and the copy's directory.
  const ByteVector png = FlatPng(in);
  fs::remove(At("flat.png"));
  fs::create_directory(work_ / "alone");
  const fs::path alone = work_ / "alone" / "trnconv";
  fs::copy_file(TRNCONV_PATH, alone);
  const std::vector<std::string> cases[] = {
      {in, At("out.ora")},
      {"--exact-tones", in, At("out.ora")},
      {"--format", "ora", in, "-"},
      {"-o", At("batch"), "--format", "ora", in},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const Outcome run = Start(alone.c_str(), args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(tooltest::Lines(run.err).size(), 1u) << run.err;
    // The path in the message begins in the work directory, where the copy lies: the module is
    // looked for relative to the program and not in a fixed place.
    EXPECT_TRUE(run.err.starts_with("trnconv: cannot write OpenRaster files: " + work_.string() + "/")) << run.err;
    EXPECT_TRUE(run.err.ends_with("/zidiz/openraster.so: cannot open shared object file: No such file or directory\n"))
        << run.err;
    EXPECT_EQ(run.out, "");
    // The batch case is refused before its output directory is made.
    EXPECT_EQ(Listing(work_), (std::set<std::string>{"alone", "in.trn"}));
  }
  const Outcome flat = Start(alone.c_str(), {in, At("flat.png")});
  EXPECT_EQ(flat.exitCode, 0) << flat.err;
  EXPECT_EQ(ReadBytes(At("flat.png")), png);
}

// The entries are made on as many threads as asked for, and the file is the
// same: on one thread, and on more threads than the entries.
TEST_F(OraTest, TheArchiveIsTheSameWhateverTheThreads) {
  for (const PictureCase& c : PictureCases()) {
    SCOPED_TRACE(c.name);
    const ByteVector picture = PictureOf(c);
    const auto written = [&](unsigned threads) {
      std::FILE* file = std::fopen(At("out.ora").c_str(), "wb");
      EXPECT_NE(file, nullptr);
      if (file == nullptr) return ByteVector{};
      EXPECT_TRUE(WriteTo(file, picture, LayerTones::asOpacity, threads));
      EXPECT_EQ(std::fclose(file), 0);
      return ReadBytes(At("out.ora"));
    };
    const ByteVector one = written(1);
    ASSERT_TRUE(ReadArchive(one).has_value());
    for (const unsigned threads : {2u, 3u, 16u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      EXPECT_TRUE(written(threads) == one);
    }
  }
}

TEST_F(OraTest, APipeOrAnAppendingStreamGetsTheSameArchiveAsAFile) {
  // libzip goes back to each entry's header, which a pipe cannot do and a
  // stream that appends would do at the end instead.
  for (const PictureCase& c : PictureCases()) {
    for (const LayerTones tones : {LayerTones::asOpacity, LayerTones::baked}) {
      const ByteVector picture = PictureOf(c);
      // Writes with the given fopen mode and returns the file's bytes. The file is removed each
      // time, since a later "ab" would otherwise add to the archive before it.
      const auto written = [&](const char* mode) {
        std::FILE* file = std::fopen(At("out.ora").c_str(), mode);
        EXPECT_NE(file, nullptr);
        if (file == nullptr) return ByteVector{};
        EXPECT_TRUE(WriteTo(file, picture, tones));
        EXPECT_EQ(std::fclose(file), 0);
        const ByteVector bytes = ReadBytes(At("out.ora"));
        fs::remove(At("out.ora"));
        return bytes;
      };
      const ByteVector file = written("wb");
      const std::optional<Archive> fromFile = ReadArchive(file);
      ASSERT_TRUE(fromFile.has_value());
      const struct {
        const char* name;
        ByteVector bytes;
      } streams[] = {{"a pipe", ThroughAPipe(picture, tones)}, {"appending", written("ab")}};
      for (const auto& stream : streams) {
        SCOPED_TRACE(std::string(c.name) + (tones == LayerTones::baked ? ", exact tones, " : ", ") + stream.name);
        // The sizes are asserted first, which gives a short message when a stream holds too much
        // or too little.
        ASSERT_EQ(stream.bytes.size(), file.size());
        EXPECT_TRUE(stream.bytes == file);
        const std::optional<Archive> archive = ReadArchive(stream.bytes);
        ASSERT_TRUE(archive.has_value());
        EXPECT_EQ(archive->names, fromFile->names);
        EXPECT_TRUE(archive->entries == fromFile->entries);
      }
    }
  }
}

}  // namespace
}  // namespace zidiz
