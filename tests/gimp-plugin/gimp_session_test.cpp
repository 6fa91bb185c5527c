// The GIMP plug-in as GIMP runs it. `prepare OUT` writes the pictures and the
// session's calls (OUT/cases.scm); run_session.sh has GIMP run them in one
// batch session; the tests then compare what GIMP wrote (OUT/CASE/) and said
// (OUT/gimp.log) with the decoder, trnconv's PNGs and trnthumb's previews.
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoder/host_view.h"
#include "decoder/picture.h"
#include "decoder/tone.h"
#include "tools/trnwrite/trnwrite.h"

namespace zidiz {
namespace {

namespace fs = std::filesystem;
namespace tw = trnwrite;
using ByteVector = std::vector<uint8_t>;

constexpr uint32_t kThumbnailSize = 128;
constexpr int kGimpNormalMode = 28;  // GIMP_LAYER_MODE_NORMAL
constexpr int kGimpIndexed = 2;      // GIMP_INDEXED

fs::path out_dir;

ByteVector ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteVector(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, const ByteVector& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadText(const fs::path& path) {
  const ByteVector bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// --- The pictures ---

ByteVector Palette(uint32_t seed) {
  ByteVector palette(kPaletteSize);
  for (size_t k = 0; k < palette.size(); ++k) palette[k] = static_cast<uint8_t>((k * 37 + seed * 11) ^ (k >> 3));
  return palette;
}

// A plane of `values` in a pattern that puts each of them at many positions.
ByteVector Plane(uint32_t width, uint32_t height, const ByteVector& values, uint32_t seed) {
  ByteVector plane(tw::PlaneSize(width, height));
  for (size_t k = 0; k < plane.size(); ++k) plane[k] = values[(k * 7 + k / 5 + seed) % values.size()];
  return plane;
}

// An odd width (filler columns), every kind of key and tone: a key that never
// matches, tone 0, tones between, 16 and above 16, run-length and raw planes,
// a layer colour table and a mask plane, none of which is drawn.
ByteVector KeysAndTones() {
  tw::PictureDraft draft{.width = 7, .height = 5, .palette = Palette(1)};
  const ByteVector values{0, 1, 2, 3, 9, 200, 255};
  draft.layers.push_back({.pixels = Plane(7, 5, values, 0)});
  draft.layers.push_back({.key = 3, .tone = 0, .pixels = Plane(7, 5, values, 1)});
  draft.layers.push_back({.key = 300, .tone = 5, .pixels = Plane(7, 5, values, 2),
                          .pixelEncoding = tw::PixelEncoding::runLength});
  draft.layers.push_back({.key = 0, .tone = 20, .palette = Palette(2), .pixels = Plane(7, 5, values, 3)});
  draft.layers.push_back({.key = 9, .tone = 16, .pixels = Plane(7, 5, values, 4),
                          .pixelEncoding = tw::PixelEncoding::runLength});
  draft.layers.push_back({.key = 2, .tone = 11, .pixels = Plane(7, 5, values, 5),
                          .maskBits = Plane(7, 5, {0, 1}, 0)});
  return tw::WritePicture(draft);
}

// No colour table: the grey ramp.
ByteVector GreyBaseOnly() {
  tw::PictureDraft draft{.width = 3, .height = 2};
  draft.layers.push_back({.pixels = Plane(3, 2, {0, 17, 128, 254, 255}, 0)});
  return tw::WritePicture(draft);
}

// No layers at all: colour 0 throughout.
ByteVector WithoutLayers() { return tw::WritePicture({.width = 6, .height = 4, .palette = Palette(3)}); }

ByteVector HeaderOnly(uint32_t width, uint32_t height, uint32_t layerCount) {
  tw::PictureDraft draft{.width = width, .height = height, .layerCount = layerCount};
  draft.layers.push_back({.pixelEncoding = tw::PixelEncoding::runLength, .encodedPixels = ByteVector{1, 1, 255}});
  return tw::WritePicture(draft);
}

ByteVector Sample(const std::string& name) { return ReadBytes(fs::path(SAMPLES_DIR) / (name + ".trn")); }

ByteVector Prefix(const ByteVector& bytes, size_t size) { return ByteVector(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)); }

// A picture GIMP opens as a Tarnelia picture, under `file` (by name or by
// content), from the picture `source` in OUT/pictures.
struct OpenCase {
  std::string name;
  std::string source;
  std::string file;
  bool thumbnail;
};

std::vector<std::pair<std::string, ByteVector>> SourcePictures() {
  return {{"sunset", Sample("sunset")},       {"rings", Sample("rings")},
          {"grey-ramp", Sample("grey-ramp")}, {"keys-and-tones", KeysAndTones()},
          {"grey-base-only", GreyBaseOnly()}, {"without-layers", WithoutLayers()},
          {"final-pixel-pair", ReadBytes(fs::path(REGRESSIONS_DIR) / "final_pixel_pair_at_data_end.trn")}};
}

std::vector<OpenCase> OpenCases() {
  std::vector<OpenCase> cases;
  // The thumbnail loader is asked for the samples'.
  for (const auto& [name, bytes] : SourcePictures()) {
    cases.push_back({name, name, name + ".trn", fs::exists(fs::path(SAMPLES_DIR) / (name + ".trn"))});
  }
  // Renamed: GIMP goes by the signature.
  cases.push_back({"sunset-without-extension", "sunset", "sunset", false});
  cases.push_back({"rings-named-png", "rings", "rings.png", false});
  return cases;
}

// A picture GIMP must refuse, and the reason the error must give: the
// decoder's own line, or (when set) the plug-in's refusal.
struct BrokenCase {
  std::string name;
  ByteVector bytes;
  std::string refusal;
  bool thumbnail = false;  // the thumbnail loader is asked too
};

std::vector<BrokenCase> BrokenCases() {
  const ByteVector sunset = Sample("sunset");
  std::vector<BrokenCase> cases = {
      {"cut-in-header", Prefix(sunset, 100), "", true},
      {"cut-in-colour-table", Prefix(sunset, 700), "", true},
      {"cut-in-base-plane", Prefix(sunset, 3000), ""},
      {"cut-before-last-byte", Prefix(sunset, sunset.size() - 1), "", true},
      {"not-a-picture", ByteVector{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}, ""},
      {"wider-than-gimp", HeaderOnly(524289, 1, 1),
       "a 524289 x 1 picture is larger than an image can be (at most 524288 pixels a side)", true},
      {"zero-height", HeaderOnly(5, 0, 1), "the picture has no pixels (5 x 0)"},
      {"too-many-layers", HeaderOnly(2, 2, 4097), "4097 layers are too many to keep apart (at most 4096)", true},
  };
  for (const auto& entry : fs::directory_iterator(REGRESSIONS_DIR)) {
    if (entry.path().extension() != ".trn") continue;
    const ByteVector bytes = ReadBytes(entry.path());
    HostPicture picture;
    std::string failure;
    // Those the decoder reads are not broken, and one of them is 32768 x 32768.
    if (picture.Decode(bytes, &failure) == DecodeStatus::ok) continue;
    cases.push_back({"regression-" + entry.path().stem().string(), bytes, ""});
  }
  // The header alone refuses this one: its width is 0.
  cases.push_back({"billions-of-empty-layers",
                   ReadBytes(fs::path(REGRESSIONS_DIR) / "billions_of_empty_layers.trn"), ""});
  return cases;
}

// The plug-in refuses from the header what GIMP cannot hold, before the
// decoder sees the rest.
std::string ExpectedReason(const BrokenCase& broken) {
  if (!broken.refusal.empty()) return broken.refusal;
  if (broken.bytes.size() >= 3 && !HasPictureMagic(broken.bytes)) return "it does not start with the signature TRN";
  if (broken.bytes.size() >= kPictureHeaderSize) {
    const PictureHeader header = ReadPictureHeader(broken.bytes);
    const std::string size = std::to_string(header.width) + " x " + std::to_string(header.height);
    if (header.width == 0 || header.height == 0) return "the picture has no pixels (" + size + ")";
    if (std::max(header.width, header.height) > 524288) {
      return "a " + size + " picture is larger than an image can be (at most 524288 pixels a side)";
    }
  }
  HostPicture picture;
  std::string failure;
  picture.Decode(broken.bytes, &failure);
  return failure;
}

fs::path BrokenFile(const BrokenCase& broken) { return out_dir / "broken" / (broken.name + ".trn"); }

std::string Quoted(const fs::path& path) {
  std::string quoted(1, '"');
  quoted += path.string();
  quoted += '"';
  return quoted;
}

bool Run(const std::string& command) {
  if (std::system(command.c_str()) == 0) return true;
  std::fprintf(stderr, "failed: %s\n", command.c_str());
  return false;
}

int Prepare() {
  fs::remove_all(out_dir);
  for (const char* dir : {"pictures", "expected", "opened", "broken"}) fs::create_directories(out_dir / dir);
  std::string calls;
  for (const auto& [name, bytes] : SourcePictures()) {
    const fs::path picture = out_dir / "pictures" / (name + ".trn");
    WriteBytes(picture, bytes);
    if (!Run(std::string(TRNCONV_PATH) + " -q " + Quoted(picture) + " " + Quoted(out_dir / "expected" / (name + ".png"))) ||
        !Run(std::string(TRNTHUMB_PATH) + " -s " + std::to_string(kThumbnailSize) + " " + Quoted(picture) + " " +
             Quoted(out_dir / "expected" / (name + "-thumbnail.png")))) {
      return 1;
    }
  }
  for (const OpenCase& open : OpenCases()) {
    fs::create_directories(out_dir / open.name);
    fs::copy_file(out_dir / "pictures" / (open.source + ".trn"), out_dir / "opened" / open.file);
    calls += "(open-case " + Quoted(out_dir / open.name) + " " + Quoted(out_dir / "opened" / open.file) + " " +
             (open.thumbnail ? std::to_string(kThumbnailSize) : "#f") + ")\n";
  }
  // trnconv's PNG named as a Tarnelia picture: GIMP reads it as the PNG it is.
  fs::create_directories(out_dir / "png-named-trn");
  fs::copy_file(out_dir / "expected" / "rings.png", out_dir / "opened" / "png-named.trn");
  calls += "(open-case " + Quoted(out_dir / "png-named-trn") + " " + Quoted(out_dir / "opened" / "png-named.trn") + " #f)\n";
  calls += "(save-sheet " + Quoted(out_dir / "sheet.png") + ")\n";
  for (const BrokenCase& broken : BrokenCases()) {
    WriteBytes(BrokenFile(broken), broken.bytes);
    const std::string file = Quoted(BrokenFile(broken));
    calls += "(broken-case \"" + broken.name + "\" " + file + ")\n";
    if (broken.thumbnail) calls += "(broken-thumbnail-case \"" + broken.name + "\" " + file + ")\n";
    calls += "(after-broken-case \"" + broken.name + "\")\n";
  }
  calls += "(gimp-quit 0)\n";
  WriteBytes(out_dir / "cases.scm", ByteVector(calls.begin(), calls.end()));
  return 0;
}

// --- What GIMP wrote ---

struct Rgba {
  uint32_t width = 0;
  uint32_t height = 0;
  ByteVector pixels;
  // Outside the image: transparent, as the sheet's ground is where nothing
  // was placed (GIMP crops the sheet to what was).
  const uint8_t* At(uint32_t x, uint32_t y) const {
    static constexpr uint8_t kNothing[4] = {0, 0, 0, 0};
    return x < width && y < height ? &pixels[(size_t{y} * width + x) * 4] : kNothing;
  }
};

std::optional<Rgba> ReadPng(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Rgba rgba{image.width, image.height, ByteVector(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, rgba.pixels.data(), 0, nullptr)) return std::nullopt;
  return rgba;
}

struct ManifestLayer {
  double opacity;
  int x, y, width, height, alpha, mask, visible, mode;
  std::string name;
};

struct Manifest {
  int type = -1, width = 0, height = 0, layerCount = 0;
  uint32_t sheetTop = 0;  // where the case's cells start in sheet.png
  ByteVector colours;
  std::vector<ManifestLayer> layers;  // base first
};

Manifest ReadManifest(const fs::path& path) {
  Manifest manifest;
  std::istringstream text(ReadText(path));
  std::string line;
  while (std::getline(text, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "image") {
      words >> manifest.type >> manifest.width >> manifest.height >> manifest.layerCount;
    } else if (kind == "colours") {
      size_t count = 0;
      words >> count;
      for (int byte; manifest.colours.size() < count && words >> byte;) manifest.colours.push_back(static_cast<uint8_t>(byte));
    } else if (kind == "sheet") {
      words >> manifest.sheetTop;
    } else if (kind == "layer") {
      ManifestLayer layer{};
      words >> layer.opacity >> layer.x >> layer.y >> layer.width >> layer.height >> layer.alpha >> layer.mask >>
          layer.visible >> layer.mode;
      std::getline(words >> std::ws, layer.name);
      layer.name.erase(layer.name.find_last_not_of(' ') + 1);
      manifest.layers.push_back(layer);
    }
  }
  return manifest;
}

// Compares the sheet's `width` x `height` pixels from (left, top) with
// `expected`, which gives the RGBA a pixel must have (alpha 0: only the alpha
// is compared). Stops at the first difference, naming it.
template <typename Expected>
void ExpectArea(const Rgba& sheet, uint32_t left, uint32_t top, uint32_t width, uint32_t height, const char* what,
                Expected expected) {
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const std::array<uint8_t, 4> want = expected(x, y);
      const uint8_t* got = sheet.At(left + x, top + y);
      const bool same = want[3] == got[3] && (want[3] == 0 || std::equal(want.begin(), want.begin() + 3, got));
      if (!same) {
        ADD_FAILURE() << what << " differs at (" << x << ", " << y << "): GIMP has " << int{got[0]} << "," << int{got[1]}
                      << "," << int{got[2]} << "," << int{got[3]} << ", expected " << int{want[0]} << "," << int{want[1]}
                      << "," << int{want[2]} << "," << int{want[3]};
        return;
      }
    }
  }
}

std::array<uint8_t, 4> Opaque(const RgbColours& colours, uint8_t index) {
  return {colours[3 * size_t{index}], colours[3 * size_t{index} + 1], colours[3 * size_t{index} + 2], 255};
}

// The sheet from (left, top) against a PNG (trnconv's, trnthumb's).
void ExpectAreaIsPng(const Rgba& sheet, uint32_t left, uint32_t top, const fs::path& png) {
  const std::optional<Rgba> expected = ReadPng(png);
  ASSERT_TRUE(expected) << png;
  ExpectArea(sheet, left, top, expected->width, expected->height, png.filename().c_str(),
             [&](uint32_t x, uint32_t y) {
               const uint8_t* p = expected->At(x, y);
               return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
             });
}

// Read once for every case.
const Rgba& Sheet() {
  static const Rgba sheet = ReadPng(out_dir / "sheet.png").value_or(Rgba{});
  return sheet;
}

class OpensPicture : public testing::TestWithParam<OpenCase> {};

TEST_P(OpensPicture, AsTheDecoderHasIt) {
  const OpenCase& open = GetParam();
  const fs::path dir = out_dir / open.name;
  ASSERT_TRUE(fs::exists(dir / "manifest.txt")) << "GIMP did not open " << open.file << " (see gimp.log)";
  const Manifest manifest = ReadManifest(dir / "manifest.txt");
  const ByteVector bytes = ReadBytes(out_dir / "pictures" / (open.source + ".trn"));
  HostPicture picture;
  ASSERT_EQ(picture.Decode(bytes), DecodeStatus::ok);
  std::vector<LayerLayout> layouts;
  ASSERT_EQ(ListLayers(bytes, &layouts), DecodeStatus::ok);
  const uint32_t width = picture.width(), height = picture.height();
  const RgbColours colours = picture.Rgb();

  // An indexed image in the picture's own 256 colours.
  EXPECT_EQ(manifest.type, kGimpIndexed);
  EXPECT_EQ(manifest.width, static_cast<int>(width));
  EXPECT_EQ(manifest.height, static_cast<int>(height));
  EXPECT_EQ(manifest.colours, ByteVector(colours.begin(), colours.end()));

  // A layer for each of the picture's, from the base up; one opaque
  // "Background" of colour 0 for a picture without layers.
  const size_t layerCount = std::max<size_t>(layouts.size(), 1);
  ASSERT_EQ(manifest.layers.size(), layerCount);
  for (size_t k = 0; k < layerCount; ++k) {
    SCOPED_TRACE("layer " + std::to_string(k + 1));
    const ManifestLayer& layer = manifest.layers[k];
    const bool base = k == 0;
    const uint32_t tone = layouts.empty() ? kMaxTone : layouts[k].header.tone;
    EXPECT_EQ(layer.name, layouts.empty() ? "Background" : "Layer " + std::to_string(k + 1));
    EXPECT_EQ(layer.opacity, 100.0);
    EXPECT_EQ(layer.x, 0);
    EXPECT_EQ(layer.y, 0);
    EXPECT_EQ(layer.width, static_cast<int>(width));
    EXPECT_EQ(layer.height, static_cast<int>(height));
    EXPECT_EQ(layer.alpha, base ? 0 : 1);
    EXPECT_EQ(layer.mask, !base && tone < kMaxTone ? 1 : 0);
    EXPECT_EQ(layer.visible, 1);
    EXPECT_EQ(layer.mode, kGimpNormalMode);
  }

  const Rgba& sheet = Sheet();
  const uint32_t top = manifest.sheetTop;
  ASSERT_GT(sheet.width, 0u) << "no sheet.png";
  for (size_t k = 0; k < layerCount; ++k) {
    SCOPED_TRACE("layer " + std::to_string(k + 1));
    const auto column = static_cast<uint32_t>(k + 1);
    if (layouts.empty()) {
      ExpectArea(sheet, column * width, top, width, height, "pixels", [&](uint32_t, uint32_t) { return Opaque(colours, 0); });
      continue;
    }
    // Every pixel the layer holds, the key colour's transparent above the base.
    LayerPlane plane;
    std::string failure;
    ASSERT_TRUE(plane.Decode(bytes, layouts[k], picture.geometry(), &failure)) << failure;
    const uint32_t key = layouts[k].header.key;
    ExpectArea(sheet, column * width, top, width, height, "pixels", [&](uint32_t x, uint32_t y) {
      const uint8_t index = plane.Row(y)[x];
      return k > 0 && index == key ? std::array<uint8_t, 4>{0, 0, 0, 0} : Opaque(colours, index);
    });
    // The tone screen as the mask; none (the sheet's empty ground) at 16 and above.
    const uint32_t tone = layouts[k].header.tone;
    ExpectArea(sheet, column * width, top + height, width, height, "mask", [&](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
      if (k == 0 || tone >= kMaxTone) return {0, 0, 0, 0};
      const uint8_t value = ToneCovers(tone, x, y) ? 255 : 0;
      return {value, value, value, 255};
    });
  }
  // GIMP's flattened image is trnconv's PNG.
  ExpectAreaIsPng(sheet, 0, top, out_dir / "expected" / (open.source + ".png"));

  if (!open.thumbnail) return;
  // The thumbnail loader: the picture's size and layers, and trnthumb's preview.
  std::istringstream thumbnail(ReadText(dir / "thumbnail.txt"));
  std::string word;
  uint32_t previewWidth = 0, previewHeight = 0, pictureWidth = 0, pictureHeight = 0, type = 0, layers = 0;
  thumbnail >> word >> previewWidth >> previewHeight >> pictureWidth >> pictureHeight >> type >> layers;
  EXPECT_EQ(word, "thumbnail");
  EXPECT_EQ(pictureWidth, width);
  EXPECT_EQ(pictureHeight, height);
  EXPECT_EQ(layers, layerCount);
  EXPECT_EQ(type, layerCount > 1 ? 5u : 4u);  // GIMP_INDEXEDA_IMAGE, GIMP_INDEXED_IMAGE
  EXPECT_LE(std::max(previewWidth, previewHeight), kThumbnailSize);
  const fs::path expected = out_dir / "expected" / (open.source + "-thumbnail.png");
  const std::optional<Rgba> trnthumb = ReadPng(expected);
  ASSERT_TRUE(trnthumb);
  EXPECT_EQ(previewWidth, trnthumb->width);
  EXPECT_EQ(previewHeight, trnthumb->height);
  ExpectAreaIsPng(sheet, 0, top + height, expected);
}

std::string CaseName(const testing::TestParamInfo<OpenCase>& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Gimp, OpensPicture, testing::ValuesIn(OpenCases()), CaseName);

TEST(Gimp, OpensAPngNamedAsATarneliaPictureAsPng) {
  const fs::path dir = out_dir / "png-named-trn";
  ASSERT_TRUE(fs::exists(dir / "manifest.txt")) << "GIMP did not open png-named.trn (see gimp.log)";
  const Manifest manifest = ReadManifest(dir / "manifest.txt");
  ASSERT_EQ(manifest.layers.size(), 1u);
  EXPECT_NE(manifest.layers[0].name, "Layer 1");  // the PNG loader names its layer after the file
  ExpectAreaIsPng(Sheet(), 0, manifest.sheetTop, out_dir / "expected" / "rings.png");
}

// What GIMP printed between a case's marker and the next one.
std::string Section(const std::string& log, const std::string& marker) {
  const size_t start = log.find(marker);
  if (start == std::string::npos) return {};
  const size_t end = log.find("\n@@ ", start + marker.size());
  return log.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(Gimp, RefusesBrokenPicturesWithTheReasonAndNoImage) {
  const std::string log = ReadText(out_dir / "gimp.log");
  ASSERT_NE(log.find("@@ images after"), std::string::npos) << "the session did not reach the broken pictures";
  for (const BrokenCase& broken : BrokenCases()) {
    SCOPED_TRACE(broken.name);
    const std::string line = "cannot read " + BrokenFile(broken).string() + " as a Tarnelia picture: " +
                             ExpectedReason(broken);
    const std::string load = Section(log, "@@ broken " + broken.name + "\n");
    const std::string preview = Section(log, "@@ broken thumbnail " + broken.name + "\n");
    EXPECT_NE(load.find("Procedure execution of gimp-file-load failed: " + line), std::string::npos) << load;
    if (broken.thumbnail) {
      EXPECT_NE(preview.find("Procedure execution of file-trn-load-thumb failed: " + line), std::string::npos) << preview;
    }
    const std::string before = "@@ images before " + broken.name + " ", after = "@@ images after " + broken.name + " ";
    const std::string countBefore = Section(log, before), countAfter = Section(log, after);
    ASSERT_FALSE(countBefore.empty() || countAfter.empty());
    EXPECT_EQ(std::stoi(countBefore.substr(before.size())), std::stoi(countAfter.substr(after.size())));
  }
}

TEST(Gimp, NoPlugInCrashed) {
  const std::string log = ReadText(out_dir / "gimp.log");
  EXPECT_EQ(log.find("Plug-in crashed"), std::string::npos);
  EXPECT_EQ(log.find("Sanitizer"), std::string::npos);
  EXPECT_EQ(log.find("runtime error"), std::string::npos);
  EXPECT_EQ(log.find("wire"), std::string::npos) << "a broken conversation between GIMP and a plug-in";
}

}  // namespace
}  // namespace zidiz

// gimp_session_test prepare OUT | gimp_session_test OUT [gtest flags]
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const bool prepare = argc == 3 && std::string(argv[1]) == "prepare";
  if (!prepare && argc != 2) {
    std::fprintf(stderr, "usage: %s prepare OUT | %s OUT\n", argv[0], argv[0]);
    return 2;
  }
  zidiz::out_dir = argv[prepare ? 2 : 1];
  return prepare ? zidiz::Prepare() : RUN_ALL_TESTS();
}
