// What the tool tests share: files, running a tool as a program, the pictures
// they feed it and reading back the PNGs it writes.
#pragma once

#include <fcntl.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoder/picture.h"
#include "tools/common/bmp_file.h"
#include "tools/trnwrite/trnwrite.h"

namespace zidiz::tooltest {

namespace fs = std::filesystem;
namespace tw = trnwrite;

using ByteVector = std::vector<uint8_t>;

// --- Files and processes ---

inline ByteVector ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteVector(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const fs::path& path, const ByteVector& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline std::string ReadText(const fs::path& path) {
  const ByteVector bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The text up to its first newline (all of it without one).
inline std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

inline std::set<std::string> Listing(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
  return names;
}

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// How a tool is started: limits, standard input, environment, directory.
struct Launching {
  rlim_t fileSizeLimit = 0;      // writing past this many bytes fails (EFBIG)
  rlim_t addressSpaceLimit = 0;  // allocations past this much memory fail
  std::string input = "/dev/null";  // the file on standard input
  std::vector<std::string> environment{};  // "NAME=value", added
  std::string directory{};       // the working directory; empty: the test's
};

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "zidiz-tools.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    work_ = dir_ / "work";
    fs::create_directory(work_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Starts `program` with `args`, its output and errors going to files outside work_.
  pid_t Launch(const char* program, const std::vector<std::string>& args, const Launching& setup = {}) {
    const std::string outPath = (dir_ / "stdout").string();
    const std::string errPath = (dir_ / "stderr").string();
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = setup.environment;
    const pid_t pid = fork();
    if (pid == 0) {
      const int in = open(setup.input.c_str(), O_RDONLY);
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
      if (setup.fileSizeLimit != 0) {
        signal(SIGXFSZ, SIG_IGN);  // so the write fails instead of killing the tool
        const rlimit limit{setup.fileSizeLimit, setup.fileSizeLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
      }
      if (setup.addressSpaceLimit != 0) {
        const rlimit limit{setup.addressSpaceLimit, setup.addressSpaceLimit};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
      }
      for (std::string& setting : environment) putenv(setting.data());
      if (!setup.directory.empty() && chdir(setup.directory.c_str()) != 0) _exit(126);
      execvp(program, argv.data());  // a bare name is looked up on PATH
      _exit(127);
    }
    EXPECT_GT(pid, 0) << program;
    return pid;
  }

  // Waits for a tool started by Launch. A tool ended by a signal gets 128 + its number.
  Outcome Finish(pid_t pid) {
    Outcome run;
    if (pid <= 0) return run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadText(dir_ / "stdout");
    run.err = ReadText(dir_ / "stderr");
    return run;
  }

  Outcome Start(const char* program, const std::vector<std::string>& args, const Launching& setup = {}) {
    return Finish(Launch(program, args, setup));
  }
  Outcome Trnconv(const std::vector<std::string>& args) { return Start(TRNCONV_PATH, args); }
  Outcome Bmp2png(const std::vector<std::string>& args) { return Start(BMP2PNG_PATH, args); }

  // Runs `program` (called `name`) with `args`, which hold a usage error:
  // exit status 2, nothing on standard output, on standard error the
  // complaint, the hint when there is one and where to read more, and the
  // work directory left as it was.
  void ExpectUsageError(const char* program, const std::string& name, const std::vector<std::string>& args,
                        const std::string& complaint, const std::string& hint = {}) {
    SCOPED_TRACE(name + ": " + complaint);
    const std::set<std::string> before = Listing(work_);
    const Outcome run = Start(program, args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, name + ": " + complaint + "\n" + (hint.empty() ? "" : name + ": " + hint + "\n") + "Try '" +
                           name + " --help'.\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Listing(work_), before);
  }

  // Writes `bytes` as work_/name and returns its path.
  std::string Put(const std::string& name, const ByteVector& bytes) {
    const fs::path path = work_ / name;
    WriteBytes(path, bytes);
    return path.string();
  }
  std::string At(const std::string& name) const { return (work_ / name).string(); }

  fs::path dir_;
  fs::path work_;  // holds only what the test and the tools put there
};

// --- Pictures ---

// Pixels that differ from their neighbours, so any shift of a row shows.
inline ByteVector Varied(uint64_t count, uint8_t seed) {
  ByteVector pixels(static_cast<size_t>(count));
  for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<uint8_t>(seed + 37 * k + k / 7);
  return pixels;
}

inline tw::LayerDraft Layer(ByteVector pixels, tw::PixelEncoding encoding = tw::PixelEncoding::raw) {
  tw::LayerDraft layer;
  layer.pixels = std::move(pixels);
  layer.pixelEncoding = encoding;
  return layer;
}

inline tw::PictureDraft Draft(uint32_t width, uint32_t height, std::optional<ByteVector> palette) {
  tw::PictureDraft draft;
  draft.width = width;
  draft.height = height;
  draft.palette = std::move(palette);
  return draft;
}

// A base layer with a keyed, half-toned run-length layer over it.
inline tw::PictureDraft TwoLayers(uint32_t width, uint32_t height, std::optional<ByteVector> palette) {
  tw::PictureDraft draft = Draft(width, height, std::move(palette));
  const uint64_t planeSize = tw::PlaneSize(width, height);
  draft.layers.push_back(Layer(Varied(planeSize, 3)));
  ByteVector top(static_cast<size_t>(planeSize), 9);
  for (size_t k = 0; k < top.size(); k += 3) top[k] = 200;
  tw::LayerDraft over = Layer(top, tw::PixelEncoding::runLength);
  over.key = 9;
  over.tone = 8;
  draft.layers.push_back(over);
  return draft;
}

inline void* Allocate(uint32_t size, void*) { return std::malloc(size); }
inline void Release(void* block, void*) { std::free(block); }

struct Decoded {
  ByteVector info;    // the whole info block
  ByteVector pixels;  // the plane, without the slack
  PlaneGeometry geometry{};
};

inline Decoded Decode(const ByteVector& picture) {
  DecodedPicture blocks{};
  Decoded decoded;
  const DecodeStatus status = DecodePicture(Bytes(picture), BlockAllocator{Allocate, Release, nullptr}, &blocks);
  EXPECT_EQ(status, DecodeStatus::ok);
  if (status != DecodeStatus::ok) return decoded;
  decoded.geometry = blocks.geometry;
  decoded.info.assign(blocks.info, blocks.info + kInfoBlockSize);
  decoded.pixels.assign(blocks.pixels, blocks.pixels + blocks.geometry.planeSize);
  std::free(blocks.info);
  std::free(blocks.pixels);
  return decoded;
}

// --- PNG reading ---

struct Png {
  uint32_t width = 0;
  uint32_t height = 0;
  int bitDepth = 0;
  int colourType = -1;
  std::vector<png_color> palette;
  std::vector<ByteVector> rows;  // top row first
};

struct PngHeader {
  png_uint_32 width, height;
  int bitDepth, colourType, interlace;
  png_colorp palette;
  int paletteSize;
};

[[noreturn]] inline void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
inline void OnPngWarning(png_structp, png_const_charp) {}

// libpng leaves by longjmp on bad data: these two hold no object with a destructor.
inline bool ReadPngHeader(png_structp png, png_infop info, std::FILE* file, PngHeader* header) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_init_io(png, file);
  png_read_info(png, info);
  png_get_IHDR(png, info, &header->width, &header->height, &header->bitDepth, &header->colourType,
               &header->interlace, nullptr, nullptr);
  header->paletteSize = 0;
  if (png_get_PLTE(png, info, &header->palette, &header->paletteSize) == 0) header->paletteSize = 0;
  return true;
}

inline bool ReadPngRows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

// The PNG at `path` as stored: indices and palette, no conversion.
inline std::optional<Png> ReadPng(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  png_infop info = png_create_info_struct(png);
  std::optional<Png> result;
  PngHeader header{};
  if (ReadPngHeader(png, info, file, &header) && header.interlace == PNG_INTERLACE_NONE) {
    Png image;
    image.width = header.width;
    image.height = header.height;
    image.bitDepth = header.bitDepth;
    image.colourType = header.colourType;
    image.palette.assign(header.palette, header.palette + header.paletteSize);
    image.rows.assign(header.height, ByteVector(png_get_rowbytes(png, info)));
    std::vector<png_bytep> rows;
    for (ByteVector& row : image.rows) rows.push_back(row.data());
    if (ReadPngRows(png, info, rows.data())) result = std::move(image);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return result;
}

// What trnconv must write for a decoded picture: its palette and real columns, top row first.
inline void ExpectPngOf(const Decoded& decoded, const Png& png) {
  const PlaneGeometry& g = decoded.geometry;
  ASSERT_EQ(png.width, g.width);
  ASSERT_EQ(png.height, g.height);
  EXPECT_EQ(png.bitDepth, 8);
  EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_PALETTE);
  ASSERT_EQ(png.palette.size(), 256u);
  for (size_t k = 0; k < 256; ++k) {
    const uint8_t* quad = decoded.info.data() + kBitmapHeaderSize + 4 * k;  // blue, green, red, reserved
    EXPECT_EQ(png.palette[k].red, quad[2]) << "entry " << k;
    EXPECT_EQ(png.palette[k].green, quad[1]) << "entry " << k;
    EXPECT_EQ(png.palette[k].blue, quad[0]) << "entry " << k;
  }
  for (uint32_t row = 0; row < g.height; ++row) {
    const uint8_t* stored = decoded.pixels.data() + size_t{g.height - 1 - row} * g.stride;
    EXPECT_EQ(png.rows[row], ByteVector(stored, stored + g.width)) << "row " << row << " from the top";
  }
}

inline void ExpectSamePng(const Png& a, const Png& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.bitDepth, b.bitDepth);
  EXPECT_EQ(a.colourType, b.colourType);
  ASSERT_EQ(a.palette.size(), b.palette.size());
  for (size_t k = 0; k < a.palette.size(); ++k) {
    EXPECT_TRUE(a.palette[k].red == b.palette[k].red && a.palette[k].green == b.palette[k].green &&
                a.palette[k].blue == b.palette[k].blue)
        << "palette entry " << k;
  }
  EXPECT_EQ(a.rows, b.rows);
}

}  // namespace zidiz::tooltest
