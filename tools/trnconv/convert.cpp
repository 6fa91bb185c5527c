#include "tools/trnconv/convert.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <atomic>
#include <filesystem>
#include <new>
#include <thread>

#include "tools/common/bmp_file.h"
#include "fileio/file_io.h"
#include "tools/common/median_time.h"
#include "fileio/ora_file.h"
#include "fileio/png_file.h"
#include "tools/trnconv/ora_module.h"

namespace zidiz {
namespace {

bool FitsPngFormat(const Picture& picture, std::string* problem) {
  return FitsPng(picture.flattened.width(), picture.flattened.height(), problem);
}

bool WritePng(std::FILE* out, const Picture& picture, std::string* error) {
  return WriteIndexedPng(out, picture.flattened.blocks(), error);
}

bool WriteKeptPalette(std::FILE* out, const Picture& picture, std::string* error) {
  return WriteKeptPalettePng(out, picture.flattened.blocks(), error);
}

bool WriteAll(std::FILE* out, const void* data, size_t size, std::string* error) {
  if (size == 0 || std::fwrite(data, 1, size, out) == size) return true;
  *error = std::strerror(errno);
  return false;
}

bool WriteBmp(std::FILE* out, const Picture& picture, std::string* error) {
  const DecodedPicture& blocks = picture.flattened.blocks();
  const auto header = BmpFileHeader(blocks.geometry.planeSize);
  return WriteAll(out, header.data(), header.size(), error) && WriteAll(out, blocks.info, kBmpInfoBytes, error) &&
         WriteAll(out, blocks.pixels, blocks.geometry.planeSize, error);
}

bool FitsOra(const Picture& picture, std::string* problem) {
  return FitsOpenRaster(picture.flattened.geometry(), ReadPictureHeader(picture.data).layerCount, problem);
}

bool LoadOra(std::string* error) { return LoadOpenRasterWriter(error) != nullptr; }

std::atomic<unsigned> g_picturesAtOnce{1};

bool WriteOra(std::FILE* out, const Picture& picture, LayerTones tones, std::string* error) {
  const OpenRasterWriter write = LoadOpenRasterWriter(error);
  if (write == nullptr) return false;
  const unsigned threads = std::max(CoresAvailable() / g_picturesAtOnce.load(), 1u);
  return write(out, picture.data, picture.flattened.blocks(), tones, threads, error);
}

bool WriteOraTonesAsOpacity(std::FILE* out, const Picture& picture, std::string* error) {
  return WriteOra(out, picture, LayerTones::asOpacity, error);
}

bool WriteOraExactTones(std::FILE* out, const Picture& picture, std::string* error) {
  return WriteOra(out, picture, LayerTones::baked, error);
}

// A new output type is one more line here.
constexpr OutputFormat kOutputFormats[] = {
    {"png", nullptr, FitsPngFormat, WritePng},
    {"bmp", nullptr, nullptr, WriteBmp},
    {"ora", LoadOra, FitsOra, WriteOraTonesAsOpacity},
};
constexpr OutputFormat kOraExactTones = {"ora", LoadOra, FitsOra, WriteOraExactTones};
constexpr OutputFormat kPngKeptPalette = {"png", nullptr, FitsPngFormat, WriteKeptPalette};

std::string RefuseWithoutSignature(std::span<const uint8_t> head) {
  return HasPictureMagic(head) ? std::string() : "not a Tarnelia picture (no TRN signature)";
}

// No input is refused for its size alone: the format itself bounds none that
// a 64-bit size can hold. With raw masks, the furthest a walk can reach is
// 1184 bytes of header and colour table, then 2^32 - 1 layers, each of a
// 2^32 - 1 byte header, a 1024-byte colour table, a run-length plane of 3
// bytes a pixel (a pair with count 0 or 1 stands for one pixel) and a raw
// mask, for planes of up to 2^32 - 260 pixels (the largest multiple of 4 whose
// pixel block, 256 bytes more, fits 32 bits): about 4.1 x 2^64 bytes. A packed
// mask is longer still, without end, as a run of count 0 stands for no pixel.
// What bounds a read is memory: ReadWholeFile reports running out of it.
constexpr uint64_t kLargestPlane = 0xFFFFFFFFu - 259;
constexpr uint64_t kLargestRawLayer = 0xFFFFFFFFu + kPaletteSize + 3 * kLargestPlane + (kLargestPlane + 7) / 8;
static_assert(kLargestPlane % 4 == 0 && kLargestPlane + kPixelSlack <= 0xFFFFFFFFu);
static_assert(0xFFFFFFFFu > (UINT64_MAX - kPictureHeaderSize - kPaletteSize) / kLargestRawLayer,
              "the largest picture lies beyond any 64-bit size");

// Decodes `repeat` times (once when 0, untimed), keeping the last picture.
// Only DecodePicture is timed: each picture but the last is freed between
// the decodes, as the plug-in's host frees one it is done with.
bool DecodeBytes(const std::string& path, Bytes data, Picture* picture, Log& log, int repeat) {
  std::vector<double> seconds;
  for (int k = 0; k < std::max(repeat, 1); ++k) {
    *picture = Picture{};
    std::string failure;
    const auto start = std::chrono::steady_clock::now();
    const DecodeStatus status = picture->flattened.Decode(data, &failure);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (status != DecodeStatus::ok) {
      log.Add(path, failure);
      return false;
    }
    picture->data = data;
  }
  if (repeat > 0) PrintMedianTime("DecodePicture", seconds);
  return true;
}

// True when `out` exists and is the file `in` names, by any path or link.
bool IsSameFile(const std::string& in, const std::string& out) {
  if (in == "-" || out == "-") return false;
  struct stat input {};
  struct stat output {};
  return stat(in.c_str(), &input) == 0 && stat(out.c_str(), &output) == 0 && input.st_dev == output.st_dev &&
         input.st_ino == output.st_ino;
}

bool WriteOutput(const std::string& out, const OutputFormat& format, const Picture& picture, std::string* error) {
  if (out == "-") {
    if (!format.write(stdout, picture, error)) return false;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
    *error = std::strerror(errno);
    return false;
  }
  OutputFile file;
  return file.Open(out, error) && format.write(file.stream(), picture, error) && file.Commit(error);
}

}  // namespace

void PrintLog(const Log& log) {
  std::fflush(stdout);
  std::fputs(log.lines.c_str(), stderr);
}

std::span<const OutputFormat> OutputFormats() { return kOutputFormats; }

std::string OutputFormatNames() {
  std::string names;
  for (const OutputFormat& format : kOutputFormats) {
    if (!names.empty()) names += '|';
    names += format.name;
  }
  return names;
}

const OutputFormat* OutputFormatNamed(std::string_view name) {
  for (const OutputFormat& format : kOutputFormats) {
    if (name == format.name) return &format;
  }
  return nullptr;
}

const OutputFormat* OutputFormatOf(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension.empty()) return nullptr;
  return OutputFormatNamed(std::string_view(extension).substr(1));
}

const OutputFormat* WithExactTones(const OutputFormat* format) {
  return format != nullptr && format->write == WriteOraTonesAsOpacity ? &kOraExactTones : nullptr;
}

const OutputFormat* WithKeptPalette(const OutputFormat* format) {
  return format != nullptr && format->write == WritePng ? &kPngKeptPalette : nullptr;
}

unsigned CoresAvailable() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) return static_cast<unsigned>(std::max(CPU_COUNT(&cores), 1));
  return std::max(std::thread::hardware_concurrency(), 1u);
}

void ShareCores(unsigned pictures) { g_picturesAtOnce.store(std::max(pictures, 1u)); }

bool ReadPicture(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  return ReadWholeFile(path, bytes, error, sizeof kPictureMagic, RefuseWithoutSignature);
}

bool Convert(const std::string& in, const std::string& out, const OutputFormat& format, Log& log, int repeat) {
  if (IsSameFile(in, out)) {
    log.Add(in, "not converted: the output " + ShownName(out) + " is the picture itself");
    return false;
  }
  std::vector<uint8_t> bytes;
  Picture picture;
  try {
    std::string unread;
    if (!ReadPicture(in, &bytes, &unread)) {
      log.Add(in, unread);
      return false;
    }
    if (!DecodeBytes(in, Bytes(bytes), &picture, log, repeat)) return false;
  } catch (const std::bad_alloc&) {
    log.Add(in, "out of memory");
    return false;
  }
  std::string problem;
  if (format.fits != nullptr && !format.fits(picture, &problem)) {
    log.Add(in, "cannot be written as " + ShownName(out) + ": " + problem);
    return false;
  }
  std::string error;
  try {
    if (!WriteOutput(out, format, picture, &error)) {
      log.Add(out, "cannot write: " + error);
      return false;
    }
  } catch (const std::bad_alloc&) {
    log.Add(in, "out of memory");
    return false;
  }
  return true;
}

}  // namespace zidiz
