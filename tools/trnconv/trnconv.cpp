// trnconv: converts Tarnelia pictures to PNG, to the BMP a host receives from
// the plug-in or, layers kept, to OpenRaster, and shows how a picture's bytes
// are laid out.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "decoder/picture.h"
#include "tools/common/bmp_file.h"
#include "tools/common/file_io.h"
#include "tools/common/median_time.h"
#include "tools/common/ora_file.h"
#include "tools/common/png_file.h"

namespace zidiz {
namespace {

constexpr const char* kUsage =
    "usage: trnconv IN.trn OUT.png|OUT.bmp   convert one picture\n"
    "       trnconv [--exact-tones] IN.trn OUT.ora\n"
    "                                        keep the layers, for paint programs; each\n"
    "                                        tone is the layer's opacity, or with\n"
    "                                        --exact-tones its screen, baked into the alpha\n"
    "       trnconv --repeat N IN.trn OUT.png|OUT.bmp\n"
    "                                        the same, decoding N times from memory:\n"
    "                                        prints the median time of one decode\n"
    "       trnconv --info IN.trn...         show each picture's geometry and layers\n"
    "       trnconv -o DIR IN.trn...         convert each picture to DIR/NAME.png\n"
    "Exit status: 0 done, 1 some picture failed, 2 usage error.\n";

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int UsageError(const std::string& what) {
  std::fprintf(stderr, "trnconv: %s\n%s", what.c_str(), kUsage);
  return kExitUsage;
}

// Every failure is one line that starts with the file it concerns. Output so
// far goes first, so the line lands after it when both streams share a file.
void Report(const std::string& file, const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", file.c_str(), what.c_str());
}

std::string Describe(DecodeStatus status, const DecodeError& error) {
  std::string detail(DescribeError(error, nullptr, 0) + 1, '\0');
  detail.resize(DescribeError(error, detail.data(), detail.size()));
  return std::string(StatusText(status)) + ": " + detail;
}

enum class OutputKind { png, bmp, ora };

std::optional<OutputKind> KindOf(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".png") return OutputKind::png;
  if (extension == ".bmp") return OutputKind::bmp;
  if (extension == ".ora") return OutputKind::ora;
  return std::nullopt;
}

struct FreeBlock {
  void operator()(uint8_t* block) const { std::free(block); }
};
using Block = std::unique_ptr<uint8_t, FreeBlock>;

struct Picture {
  std::vector<uint8_t> file;  // the picture's bytes, for the layers of an OpenRaster file
  Block info;
  Block pixels;
  PlaneGeometry geometry{};
};

void* AllocateBlock(uint32_t size, void*) { return std::malloc(size); }
void ReleaseBlock(void* block, void*) { std::free(block); }

bool ReadPicture(const std::string& path, std::vector<uint8_t>* bytes) {
  std::string error;
  if (ReadWholeFile(path, bytes, &error)) return true;
  Report(path, "cannot read: " + error);
  return false;
}

// Decodes `repeat` times (once when 0, untimed), keeping the last picture.
// Only DecodePicture is timed: each picture but the last is freed between
// the decodes, as the plug-in's host frees one it is done with.
bool DecodeFile(const std::string& path, Picture* picture, int repeat = 0) {
  std::vector<uint8_t> bytes;
  if (!ReadPicture(path, &bytes)) return false;
  const BlockAllocator allocator{AllocateBlock, ReleaseBlock, nullptr};
  std::vector<double> seconds;
  for (int k = 0; k < std::max(repeat, 1); ++k) {
    *picture = Picture{};
    DecodedPicture decoded{};
    DecodeError error;
    const auto start = std::chrono::steady_clock::now();
    const DecodeStatus status = DecodePicture(Bytes(bytes), allocator, &decoded, &error);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (status != DecodeStatus::ok) {
      Report(path, Describe(status, error));
      return false;
    }
    picture->info.reset(decoded.info);
    picture->pixels.reset(decoded.pixels);
    picture->geometry = decoded.geometry;
  }
  if (repeat > 0) PrintMedianTime("DecodePicture", seconds);
  picture->file = std::move(bytes);
  return true;
}

bool WriteBmp(OutputFile& out, const Picture& picture, std::string* error) {
  const auto header = BmpFileHeader(picture.geometry.planeSize);
  return out.Write(header.data(), header.size(), error) && out.Write(picture.info.get(), kBmpInfoBytes, error) &&
         out.Write(picture.pixels.get(), picture.geometry.planeSize, error);
}

bool WriteOutput(OutputFile& out, const Picture& picture, OutputKind kind, LayerTones tones, std::string* error) {
  switch (kind) {
    case OutputKind::png:
      return WriteIndexedPng(out.stream(), picture.info.get() + kBitmapHeaderSize, picture.pixels.get(),
                             picture.geometry, error);
    case OutputKind::bmp:
      return WriteBmp(out, picture, error);
    case OutputKind::ora:
      return WriteOpenRaster(out.stream(), Bytes(picture.file),
                             DecodedPicture{picture.info.get(), picture.pixels.get(), picture.geometry}, tones, error);
  }
  return false;
}

bool Convert(const std::string& in, const std::string& outPath, OutputKind kind, int repeat = 0,
             LayerTones tones = LayerTones::asOpacity) {
  Picture picture;
  if (!DecodeFile(in, &picture, repeat)) return false;
  std::string problem;
  const bool fits = kind == OutputKind::png   ? FitsPng(picture.geometry.width, picture.geometry.height, &problem)
                    : kind == OutputKind::ora ? FitsOpenRaster(picture.geometry,
                                                               ReadPictureHeader(Bytes(picture.file)).layerCount,
                                                               &problem)
                                              : true;
  if (!fits) {
    Report(in, "cannot be written as " + outPath + ": " + problem);
    return false;
  }
  OutputFile out;
  std::string error;
  bool written = out.Open(outPath, &error) && WriteOutput(out, picture, kind, tones, &error);
  if (written) written = out.Commit(&error);
  if (!written) Report(outPath, "cannot write: " + error);
  return written;
}

// --info

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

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
  if ((flags & ~known) != 0) {
    text += Format("%s0x%" PRIx32 " ignored", first ? "" : ", ", flags & ~known);
    first = false;
  }
  return text + (first ? "none)" : ")");
}

struct InfoWalk {
  uint64_t end;  // one past the furthest byte the listed layers occupy or have read
  uint32_t listed = 0;
};

void PrintLayer(const LayerLayout& layer, void* context) {
  auto* walk = static_cast<InfoWalk*>(context);
  const LayerHeader& header = layer.header;
  static const std::vector<FlagName> kLayerFlags = {{LAYER_HAS_MASK, "LAYER_HAS_MASK"},
                                                    {LAYER_HAS_PALETTE, "LAYER_HAS_PALETTE"},
                                                    {LAYER_MASK_PACKED, "LAYER_MASK_PACKED"},
                                                    {LAYER_PIXELS_PACKED, "LAYER_PIXELS_PACKED"}};
  std::string key = Format("key %" PRIu32, header.key);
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
  walk->listed = layer.index + 1;
}

bool ShowInfo(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!ReadPicture(path, &bytes)) return false;
  std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
  const Bytes data(bytes);
  DecodeError error;
  if (bytes.size() >= kPictureHeaderSize) {
    const bool magic = std::memcmp(bytes.data(), "TRN", 3) == 0;
    std::printf("magic: %s\n", magic ? "TRN" : "missing (a viewer will not recognise the file)");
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
    std::printf("colour table: %s\n",
                palette ? ByteRange(kPictureHeaderSize, kPictureHeaderSize + kPaletteSize).c_str()
                        : "none (the bitmap gets a grey ramp)");
    std::printf("layers: %" PRIu32 "\n", header.layerCount);

    InfoWalk walk{kPictureHeaderSize + (palette ? kPaletteSize : 0)};
    const DecodeStatus status = InspectPicture(data, PrintLayer, &walk, &error);
    if (status == DecodeStatus::ok) {
      if (walk.listed < header.layerCount) {
        const uint32_t last = header.layerCount - 1;
        const std::string rest = walk.listed == last
                                     ? Format("layer %" PRIu32, last)
                                     : Format("layers %" PRIu32 " to %" PRIu32, walk.listed, last);
        std::printf("%s: not listed; layer %" PRIu32 " occupies no bytes, so %s would read it again and draw nothing\n",
                    rest.c_str(), walk.listed - 1, walk.listed == last ? "it" : "each");
      }
      if (walk.end < bytes.size()) std::printf("after the layers: %s, not read\n", ByteRange(walk.end, bytes.size()).c_str());
      return true;
    }
    Report(path, Describe(status, error));
    return false;
  }
  // Too short for a header: the decoder says why.
  const DecodeStatus status = InspectPicture(data, nullptr, nullptr, &error);
  Report(path, Describe(status, error));
  return false;
}

// -o DIR

int ConvertAll(const std::string& directory, const std::vector<std::string>& inputs) {
  std::error_code made;
  std::filesystem::create_directories(directory, made);
  if (made) {
    Report(directory, "cannot make the directory: " + made.message());
    return kExitFailed;
  }
  std::map<std::string, std::string> sources;  // output -> input, so no two inputs write one file
  int failures = 0;
  for (const std::string& in : inputs) {
    const std::string out = (std::filesystem::path(directory) / std::filesystem::path(in).stem()).string() + ".png";
    const auto [earlier, fresh] = sources.emplace(out, in);
    if (!fresh) {
      Report(in, "not converted: " + out + " is already the output of " + earlier->second);
      ++failures;
      continue;
    }
    if (Convert(in, out, OutputKind::png)) {
      std::printf("%s -> %s\n", in.c_str(), out.c_str());
    } else {
      ++failures;
    }
  }
  if (failures > 0) std::fprintf(stderr, "trnconv: %d of %zu pictures failed\n", failures, inputs.size());
  return failures == 0 ? 0 : kExitFailed;
}

int Main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("no pictures given");
  const std::string& first = args[0];
  if (first == "-h" || first == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (first == "--info") {
    if (args.size() < 2) return UsageError("--info needs a picture");
    bool ok = true;
    for (size_t k = 1; k < args.size(); ++k) {
      if (k > 1) std::printf("\n");
      ok = ShowInfo(args[k]) && ok;
    }
    return ok ? 0 : kExitFailed;
  }
  if (first == "-o") {
    if (args.size() < 3) return UsageError("-o needs a directory and at least one picture");
    return ConvertAll(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
  }
  int repeat = 0;
  std::vector<std::string> files = args;
  const auto exactTones = std::remove(files.begin(), files.end(), std::string("--exact-tones"));
  const LayerTones tones = exactTones != files.end() ? LayerTones::baked : LayerTones::asOpacity;
  files.erase(exactTones, files.end());
  if (first == "--repeat") {
    if (args.size() != 4) return UsageError("--repeat needs a count, one picture and one output file");
    char* end = nullptr;
    const long count = std::strtol(args[1].c_str(), &end, 10);
    if (end == args[1].c_str() || *end != '\0' || count < 1 || count > 1000000) {
      return UsageError("--repeat takes a count from 1 to 1000000");
    }
    repeat = static_cast<int>(count);
    files.erase(files.begin(), files.begin() + 2);
  }
  for (const std::string& arg : files) {
    if (arg.size() > 1 && arg[0] == '-') return UsageError("unknown option " + arg);
  }
  if (files.size() != 2) return UsageError("give one picture and one output file");
  const std::optional<OutputKind> kind = KindOf(files[1]);
  if (!kind) return UsageError(files[1] + ": unknown output type (the name must end in .png, .bmp or .ora)");
  if (tones == LayerTones::baked && *kind != OutputKind::ora) {
    return UsageError("--exact-tones is for OpenRaster output (OUT.ora)");
  }
  return Convert(files[0], files[1], *kind, repeat, tones) ? 0 : kExitFailed;
}

}  // namespace
}  // namespace zidiz

int main(int argc, char** argv) { return zidiz::Main(argc, argv); }
