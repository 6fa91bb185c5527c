// The command-line tools as a user runs them: trnconv and bmp2png are started
// as programs on pictures written by trnwrite, and their files are read back
// with libpng or compared with what the decoder gives.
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

namespace zidiz {
namespace {

namespace fs = std::filesystem;
namespace tw = trnwrite;

using ByteVector = std::vector<uint8_t>;

// --- Files and processes ---

ByteVector ReadBytes(const fs::path& path) {
  // A file that cannot be opened gives an empty vector and no error, just like an empty file.
  // Callers that depend on the content have to check for that themselves.
  std::ifstream in(path, std::ios::binary);
  return ByteVector(std::istreambuf_iterator<char>(in), {});
}

// ASSERT_TRUE returns from the enclosing function and so needs one that returns void. That is why
// writing is separate from Put, which returns a path. A failure is recorded and ends this
// function, but the calling test goes on.
void WriteBytes(const fs::path& path, const ByteVector& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::string ReadText(const fs::path& path) {
  const ByteVector bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Splits at newlines without keeping them. A final newline adds no empty line, but an empty line
// in the middle is kept: "a\n\nb\n" gives "a", "" and "b", and empty text gives no lines. The
// result is the same with or without the last newline, so tests that care about it compare the
// text directly.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    // When no newline is left, `end` is npos and the length is far too large; substr cuts it at
    // the end of the text, so the last line is still taken whole.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Returns bare names of one level, so a subdirectory counts as one entry and its content is not
// seen. The set gives a fixed order, which directory_iterator does not promise. A missing
// directory makes the iterator throw.
std::set<std::string> Listing(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
  return names;
}

// The result of one run. The exit code stays -1 when no process could be started. Otherwise it is
// the program's own code, 128 plus the signal number if a signal ended it, or 126 or 127 when the
// child failed before the program ran.
struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Each test gets its own directory, made before it and removed after it, so tests can run side by
// side. The caught output lies in dir_ and the pictures in work_ below it; that way a listing of
// work_ shows what the tool left behind without the files of the test harness.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "zidiz-tools.XXXXXX").string();
    // mkdtemp writes the unique name over the six X characters in place, so it needs the string's
    // own buffer, and `pattern` holds the real path only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    work_ = dir_ / "work";
    fs::create_directory(work_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `program` with `args`, its output and errors caught in files outside
  // work_. With `fileSizeLimit`, writing past that many bytes fails (EFBIG).
  Outcome Start(const char* program, const std::vector<std::string>& args, rlim_t fileSizeLimit = 0) {
    const std::string outPath = (dir_ / "stdout").string();
    const std::string errPath = (dir_ / "stderr").string();
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of `all`, so that vector must not change or go away before
    // execv. The array is built before fork, which leaves only plain system calls for the child to
    // make.
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    Outcome run;
    const pid_t pid = fork();
    // The child leaves through execv or _exit and does not return into the test. _exit skips exit
    // handlers and stream buffers copied from the parent, which could otherwise be run or written
    // a second time.
    if (pid == 0) {
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // 126 marks a failure to set up the child and 127 below a program that could not be started,
      // so neither looks like the codes 0, 1 and 2 that the tests expect from the tools.
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
      if (fileSizeLimit != 0) {
        // An ignored signal stays ignored across execv, as does the limit set next, so both reach
        // the tool. The limit also covers the files that catch its output, which stay far below it
        // because the messages are short.
        signal(SIGXFSZ, SIG_IGN);  // so the write fails instead of killing the tool
        const rlimit limit{fileSizeLimit, fileSizeLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
      }
      execv(program, argv.data());
      _exit(127);
    }
    EXPECT_GT(pid, 0) << program;
    // If fork failed there is no child to wait for, and the outcome keeps its exit code of -1,
    // which no test expects.
    if (pid <= 0) return run;
    int status = 0;
    // The caught files are read only after the child has ended; before that they could be
    // incomplete.
    waitpid(pid, &status, 0);
    // A tool killed by signal 11, for example, gives 139, so a crash cannot pass for the exit code
    // of an ordinary refusal.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadText(outPath);
    run.err = ReadText(errPath);
    return run;
  }
  Outcome Trnconv(const std::vector<std::string>& args) { return Start(TRNCONV_PATH, args); }
  Outcome Bmp2png(const std::vector<std::string>& args) { return Start(BMP2PNG_PATH, args); }

  // Writes `bytes` as work_/name and returns its path.
  std::string Put(const std::string& name, const ByteVector& bytes) {
    const fs::path path = work_ / name;
    WriteBytes(path, bytes);
    return path.string();
  }
  // Only builds the path and does not touch the disk, so it serves for outputs still to be written
  // and for inputs meant to be missing.
  std::string At(const std::string& name) const { return (work_ / name).string(); }

  // The directory from mkdtemp: holds the caught stdout and stderr beside work_, and is removed as
  // a whole in TearDown.
  fs::path dir_;
  fs::path work_;  // holds only what the test and the tools put there
};

// --- Pictures ---

// Pixels that differ from their neighbours, so any shift of a row shows.
ByteVector Varied(uint64_t count, uint8_t seed) {
  ByteVector pixels(static_cast<size_t>(count));
  // Neighbours differ by 37 or 38 modulo 256. With seed 1 the plane starts 1, 38, 75, and its
  // eighth pixel is 1 + 259 + 1 = 261, stored as 5. The k / 7 term keeps the values from following
  // one fixed step through the whole plane.
  for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<uint8_t>(seed + 37 * k + k / 7);
  return pixels;
}

// Sets the pixels and their encoding only. The other fields keep their defaults, which the --info
// test shows as a header size of 16, key 256 and tone 16. The pixels must fill the whole plane,
// filler columns included.
tw::LayerDraft Layer(ByteVector pixels, tw::PixelEncoding encoding = tw::PixelEncoding::raw) {
  tw::LayerDraft layer;
  layer.pixels = std::move(pixels);
  layer.pixelEncoding = encoding;
  return layer;
}

// Gives a picture without layers, which the caller adds. Passing std::nullopt leaves out the
// global colour table, and the tests then expect a grey ramp.
tw::PictureDraft Draft(uint32_t width, uint32_t height, std::optional<ByteVector> palette) {
  tw::PictureDraft draft;
  draft.width = width;
  draft.height = height;
  draft.palette = std::move(palette);
  return draft;
}

// A base layer with a keyed, half-toned run-length layer over it.
tw::PictureDraft TwoLayers(uint32_t width, uint32_t height, std::optional<ByteVector> palette) {
  tw::PictureDraft draft = Draft(width, height, std::move(palette));
  const uint64_t planeSize = tw::PlaneSize(width, height);
  draft.layers.push_back(Layer(Varied(planeSize, 3)));
  ByteVector top(static_cast<size_t>(planeSize), 9);
  // Every third pixel is 200 and the rest stay 9, the key set below. A 7 x 6 picture has 48 pixels
  // in its plane, so 16 differ from the key and 32 match it. The pattern also mixes single pixels
  // with runs of two for the run-length coder.
  for (size_t k = 0; k < top.size(); k += 3) top[k] = 200;
  tw::LayerDraft over = Layer(top, tw::PixelEncoding::runLength);
  over.key = 9;
  over.tone = 8;
  draft.layers.push_back(over);
  return draft;
}

// Memory for the decoder comes from malloc so that Decode can release the finished blocks with
// free. Changing one of the two means changing the other.
void* Allocate(uint32_t size, void*) { return std::malloc(size); }
void Release(void* block, void*) { std::free(block); }

struct Decoded {
  ByteVector info;    // the whole info block
  ByteVector pixels;  // the plane, without the slack
  PlaneGeometry geometry{};
};

// Runs the decoder in the test process to get the picture the tools are measured against. The
// blocks are copied into vectors and freed here, so the result owns its data. If decoding fails,
// the failure is recorded and the result is empty with a zeroed geometry.
Decoded Decode(const ByteVector& picture) {
  DecodedPicture blocks{};
  Decoded decoded;
  const DecodeStatus status = DecodePicture(Bytes(picture), BlockAllocator{Allocate, Release, nullptr}, &blocks);
  EXPECT_EQ(status, DecodeStatus::ok);
  if (status != DecodeStatus::ok) return decoded;
  decoded.geometry = blocks.geometry;
  decoded.info.assign(blocks.info, blocks.info + kInfoBlockSize);
  // Only planeSize bytes are copied; the slack after the plane is not part of the picture and must
  // not enter a comparison.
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
  // -1 is no PNG colour type, so a value that was not filled in cannot match an expected one.
  int colourType = -1;
  std::vector<png_color> palette;
  std::vector<ByteVector> rows;  // top row first
};

// Holds plain values only, so a longjmp out of libpng cannot skip a destructor. The palette
// pointer refers to memory owned by the info struct and is valid only until that is destroyed.
struct PngHeader {
  png_uint_32 width, height;
  int bitDepth, colourType, interlace;
  png_colorp palette;
  int paletteSize;
};

// libpng requires that an error handler does not return. This one jumps back to the latest setjmp
// without printing, so a damaged file becomes a `false` from one of the two readers below.
[[noreturn]] void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings are dropped: they neither fail the reading nor mix into the test output.
void OnPngWarning(png_structp, png_const_charp) {}

// libpng leaves by longjmp on bad data: these two hold no object with a destructor.
bool ReadPngHeader(png_structp png, png_infop info, std::FILE* file, PngHeader* header) {
  // setjmp returns 0 when first called and 1 when OnPngError jumps back. A jump target is valid
  // only while the function that set it is running, so ReadPngRows has to set its own.
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_init_io(png, file);
  png_read_info(png, info);
  png_get_IHDR(png, info, &header->width, &header->height, &header->bitDepth, &header->colourType,
               &header->interlace, nullptr, nullptr);
  header->paletteSize = 0;
  // png_get_PLTE returns 0 when the file has no palette. The size is then set to 0, so the caller
  // copies no entries and the palette check fails later on its count.
  if (png_get_PLTE(png, info, &header->palette, &header->paletteSize) == 0) header->paletteSize = 0;
  return true;
}

bool ReadPngRows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_read_image(png, rows);
  // Reads on to the end of the file, so damage after the last row is reported as well.
  png_read_end(png, info);
  return true;
}

// The PNG at `path` as stored: indices and palette, no conversion.
std::optional<Png> ReadPng(const fs::path& path) {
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
    // The entries are copied now because png_destroy_read_struct frees the palette they come from.
    image.palette.assign(header.palette, header.palette + header.paletteSize);
    // The row length comes from libpng and not from the width, so the buffers are large enough for
    // any pixel format. For 8-bit indices the two are the same, which the later comparison of rows
    // relies on.
    image.rows.assign(header.height, ByteVector(png_get_rowbytes(png, info)));
    std::vector<png_bytep> rows;
    // libpng writes straight into these rows, so image.rows must not be resized while the pointers
    // are in use.
    for (ByteVector& row : image.rows) rows.push_back(row.data());
    // The result is set only after the last byte was read without error, so a half-read picture is
    // not returned.
    if (ReadPngRows(png, info, rows.data())) result = std::move(image);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return result;
}

// What trnconv must write for a decoded picture: its palette and real columns, top row first.
void ExpectPngOf(const Decoded& decoded, const Png& png) {
  const PlaneGeometry& g = decoded.geometry;
  // The size checks are ASSERTs because the loops below index by these sizes. They leave this
  // function only; the calling test goes on.
  ASSERT_EQ(png.width, g.width);
  ASSERT_EQ(png.height, g.height);
  EXPECT_EQ(png.bitDepth, 8);
  EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_PALETTE);
  ASSERT_EQ(png.palette.size(), 256u);
  for (size_t k = 0; k < 256; ++k) {
    // The colour table follows the bitmap header in the info block, four bytes an entry. Blue
    // comes first there and red in a PNG, hence the crossed indices 2, 1, 0 below.
    const uint8_t* quad = decoded.info.data() + kBitmapHeaderSize + 4 * k;  // blue, green, red, reserved
    EXPECT_EQ(png.palette[k].red, quad[2]) << "entry " << k;
    EXPECT_EQ(png.palette[k].green, quad[1]) << "entry " << k;
    EXPECT_EQ(png.palette[k].blue, quad[0]) << "entry " << k;
  }
  for (uint32_t row = 0; row < g.height; ++row) {
    // The decoder stores the bottom row first. For 5 x 3 with stride 8 the top row starts at 16
    // and the bottom row at 0. The factor is widened to size_t before the multiplication, so a
    // large plane cannot overflow 32 bits.
    const uint8_t* stored = decoded.pixels.data() + size_t{g.height - 1 - row} * g.stride;
    // Only `width` bytes of the stored row are taken, which leaves out the filler columns, and a
    // PNG row that still held them would differ in length.
    EXPECT_EQ(png.rows[row], ByteVector(stored, stored + g.width)) << "row " << row << " from the top";
  }
}

// Compares the stored pictures and not the file bytes, so two files may be compressed differently
// and still count as equal.
void ExpectSamePng(const Png& a, const Png& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.bitDepth, b.bitDepth);
  EXPECT_EQ(a.colourType, b.colourType);
  ASSERT_EQ(a.palette.size(), b.palette.size());
  for (size_t k = 0; k < a.palette.size(); ++k) {
    // png_color is a C struct without a comparison operator, so the channels are compared one by
    // one.
    EXPECT_TRUE(a.palette[k].red == b.palette[k].red && a.palette[k].green == b.palette[k].green &&
                a.palette[k].blue == b.palette[k].blue)
        << "palette entry " << k;
  }
  EXPECT_EQ(a.rows, b.rows);
}

// --- trnconv ---

TEST_F(ToolTest, PngHoldsThePaletteAndTheRealColumnsTopRowFirst) {
  // Widths 5 and 7 leave filler columns (stride 8); MakePalette's blue and red
  // differ, so a palette read in the wrong order shows.
  const struct {
    const char* name;
    tw::PictureDraft draft;
  } cases[] = {
      {"one raw layer, global colour table", [] {
         tw::PictureDraft draft = Draft(5, 3, tw::MakePalette(11));
         draft.layers.push_back(Layer(Varied(tw::PlaneSize(5, 3), 1)));
         return draft;
       }()},
      {"two layers, no colour table (grey ramp)", TwoLayers(7, 6, std::nullopt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteVector picture = tw::WritePicture(c.draft);
    const std::string in = Put("in.trn", picture);
    const Outcome run = Trnconv({in, At("out.png")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::optional<Png> png = ReadPng(At("out.png"));
    ASSERT_TRUE(png.has_value());
    ExpectPngOf(Decode(picture), *png);
  }
}

TEST_F(ToolTest, BmpIsTheBitmapAsAHostReceivesIt) {
  const struct {
    const char* name;
    tw::PictureDraft draft;
  } cases[] = {
      {"two layers, 7 x 6", TwoLayers(7, 6, tw::MakePalette(4))},
      {"no columns, 0 x 3", [] {
         tw::PictureDraft draft = Draft(0, 3, std::nullopt);
         draft.layers.push_back(Layer({}));
         return draft;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteVector picture = tw::WritePicture(c.draft);
    const Outcome run = Trnconv({Put("in.trn", picture), At("out.bmp")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const Decoded decoded = Decode(picture);
    // The expected bytes are built in memory from the decoder's info block and plane, so the whole
    // file is covered, including the colour table and the filler columns.
    EXPECT_EQ(ReadBytes(At("out.bmp")),
              BmpFileBytes(decoded.info.data(), decoded.pixels.data(), decoded.geometry.planeSize));
    // Written under a private temporary name, the file still gets the usual mode.
    struct stat status {};
    ASSERT_EQ(stat(At("out.bmp").c_str(), &status), 0);
    // The only way to read the mask is to set one, so it is changed and restored at once. The
    // process-wide mask must be back before the next file is created.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
  }
}

TEST_F(ToolTest, RepeatWritesWhatOneConversionWritesAndOneTimingLine) {
  const std::string in = Put("in.trn", tw::WritePicture(TwoLayers(7, 6, tw::MakePalette(4))));
  for (const std::string kind : {"bmp", "png"}) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(Trnconv({in, At("once." + kind)}).exitCode, 0);
    const Outcome run = Trnconv({"--repeat", "3", in, At("repeated." + kind)});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The one line, all of the output.
    double milliseconds = -1;
    int decodes = 0;
    int length = 0;
    // If the text before %n does not match, length stays 0 and milliseconds keeps its -1 or the
    // parsed value, so the checks below fail on the whole output.
    std::sscanf(run.out.c_str(), "DecodePicture: median %lf ms per decode over %d decodes%n", &milliseconds,
                &decodes, &length);
    EXPECT_GE(milliseconds, 0.0) << run.out;
    EXPECT_EQ(decodes, 3);
    EXPECT_EQ(run.out.substr(static_cast<size_t>(length)), "\n");
    EXPECT_EQ(ReadBytes(At("repeated." + kind)), ReadBytes(At("once." + kind)));
  }
}

TEST_F(ToolTest, InfoListsGeometryAndEveryLayerWithItsByteRanges) {
  tw::PictureDraft draft = Draft(6, 4, tw::MakePalette(2));  // stride 8, 32 pixels a plane
  tw::LayerDraft base = Layer(Varied(32, 5));
  base.maskBits = ByteVector(32, 1);  // raw: 4 bytes
  draft.layers.push_back(base);
  tw::LayerDraft second = Layer(Varied(32, 6), tw::PixelEncoding::runLength);
  second.headerSize = 24;
  second.palette = tw::MakePalette(3);
  second.key = 7;
  second.tone = 8;
  second.extraFlags = 0x40;
  second.maskBits = ByteVector(32, 0);
  second.maskEncoding = tw::MaskEncoding::packed;
  draft.layers.push_back(second);
  tw::LayerDraft third = Layer(ByteVector(32, 1));
  third.key = 300;
  third.tone = 20;
  draft.layers.push_back(third);
  draft.trailer = ByteVector(5, 0xAA);
  std::vector<tw::WrittenLayer> at;
  // The offsets in `at` make the expected listing independent of the coded length of layer 1,
  // which the test does not know in advance.
  const ByteVector picture = tw::WritePicture(draft, &at);
  ASSERT_EQ(at.size(), 3u);
  const std::string in = Put("layers.trn", picture);

  const Outcome run = Trnconv({"--info", in});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Takes half-open ranges but prints the last byte itself, so five bytes starting at 2000 read
  // "bytes 2000 to 2004 (5 bytes)".
  const auto range = [](size_t start, size_t end) {
    return "bytes " + std::to_string(start) + " to " + std::to_string(end - 1) + " (" + std::to_string(end - start) +
           " bytes)";
  };
  const std::vector<std::string> expected = {
      in + ": " + std::to_string(picture.size()) + " bytes",
      "magic: TRN",
      "size: 6 x 4 pixels, stride 8, 32 pixels per plane",
      "picture flags: 0x01 (PICTURE_HAS_PALETTE)",
      "colour table: bytes 160 to 1183 (1024 bytes)",
      "layers: 3",
      "layer 0: flags 0x01 (LAYER_HAS_MASK), key 256 (matches no pixel), tone 16; "
      "the base layer is drawn whole, key and tone unused",
      "  header: headerSize 16, " + range(at[0].headerStart, at[0].pixelStart),
      "  pixel plane: raw, " + range(at[0].pixelStart, at[0].maskStart),
      "  mask plane: raw, " + range(at[0].maskStart, at[0].end),
      "layer 1: flags 0x73 (LAYER_HAS_MASK, LAYER_HAS_PALETTE, LAYER_MASK_PACKED, LAYER_PIXELS_PACKED, 0x40 ignored), "
      "key 7, tone 8",
      "  header: headerSize 24, " + range(at[1].headerStart, at[1].paletteStart),
      "  colour table: " + range(at[1].paletteStart, at[1].pixelStart) + ", not used",
      "  pixel plane: run-length, " + range(at[1].pixelStart, at[1].maskStart),
      "  mask plane: packed, " + range(at[1].maskStart, at[1].end),
      "layer 2: flags 0x00 (none), key 300 (matches no pixel), tone 20 (drawn as 16)",
      "  header: headerSize 16, " + range(at[2].headerStart, at[2].pixelStart),
      "  pixel plane: raw, " + range(at[2].pixelStart, at[2].maskStart),
      "  mask plane: none",
      "after the layers: " + range(at[2].end, picture.size()) + ", not read",
  };
  EXPECT_EQ(Lines(run.out), expected);
}

TEST_F(ToolTest, InfoSaysWhenTheWalkStopsAtALayerThatOccupiesNoBytes) {
  // No columns and a header size of 0: the layer is empty and each of the four
  // billion claimed after it would be read from the same bytes.
  tw::PictureDraft draft = Draft(0, 2, std::nullopt);
  draft.layers.push_back(Layer({}));
  draft.layers.push_back(Layer({}));
  draft.layers[1].headerSize = 0;
  // The claimed count is far above the two layers written, which is what makes the tool stop and
  // sum up the rest in one line.
  draft.layerCount = 4000000000u;
  const Outcome run = Trnconv({"--info", Put("empty.trn", tw::WritePicture(draft))});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "  pixel plane: raw, no bytes (at 176)");
  EXPECT_EQ(lines.back(),
            "layers 2 to 3999999999: not listed; layer 1 occupies no bytes, so each would read it again and draw nothing");
}

TEST_F(ToolTest, BadInputGetsOneLineNamingTheFileAndNoOutput) {
  tw::PictureDraft two = TwoLayers(8, 2, std::nullopt);
  std::vector<tw::WrittenLayer> at;
  ByteVector truncated = tw::WritePicture(two, &at);
  truncated.resize(at[1].pixelStart + 1);  // the second layer's coded plane is cut short
  tw::PictureDraft oneRaw = Draft(8, 2, tw::MakePalette(1));
  oneRaw.layers.push_back(Layer(Varied(16, 0)));
  ByteVector rawCut = tw::WritePicture(oneRaw);
  rawCut.resize(rawCut.size() - 3);
  tw::PictureDraft huge = Draft(0xFFFFFFF0u, 2, std::nullopt);
  tw::PictureDraft noColumns = Draft(0, 2, std::nullopt);
  noColumns.layers.push_back(Layer({}));

  // The 100-byte case holds nothing but the letter T, so its magic is wrong too; the message must
  // still name the length. The last case decodes without error and is refused only when the PNG is
  // to be written.
  const struct {
    const char* name;
    std::optional<ByteVector> picture;  // none: the file does not exist
    const char* output;
    std::string message;  // after "IN: "
  } cases[] = {
      {"shorter than the header", ByteVector(100, 'T'), "out.png",
       "not a picture: the data is 100 bytes, shorter than the 160-byte header"},
      {"raw plane cut", rawCut, "out.bmp",
       "broken data: layer 0 pixel plane runs past the end of the data (offset 1216 of 1213)"},
      {"run-length plane cut", truncated, "out.png",
       "broken data: layer 1 pixel plane runs past the end of the data (offset " + std::to_string(truncated.size() + 1) +
           " of " + std::to_string(truncated.size()) + ")"},
      {"plane too large", tw::WritePicture(huge), "out.png",
       "broken data: a plane of 8589934560 pixels with its slack does not fit in 32 bits"},
      {"missing", std::nullopt, "out.png", "cannot read: No such file or directory"},
      {"too small for a PNG", tw::WritePicture(noColumns), "out.png",
       "cannot be written as OUT: a PNG cannot hold 0 x 2 pixels (each side must be 1 to 2147483647)"},
  };
  for (const auto& c : cases) {
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (earlier ? ", over an earlier output" : ""));
      // The directory is rebuilt for each round so that the listing below reflects one run alone.
      fs::remove_all(work_);
      fs::create_directory(work_);
      const std::string in = c.picture ? Put("in.trn", *c.picture) : At("in.trn");
      const std::string out = At(c.output);
      if (earlier) Put(c.output, ByteVector{'o', 'l', 'd'});
      const Outcome run = Trnconv({in, out});
      EXPECT_EQ(run.exitCode, 1);
      std::string message = c.message;
      if (const size_t k = message.find("OUT"); k != std::string::npos) message.replace(k, 3, out);
      // The whole error text is compared, so a second line or a missing newline fails as well.
      EXPECT_EQ(run.err, in + ": " + message + "\n");
      // Nothing new in the directory: no output, no temporary, and an earlier file left as it was.
      std::set<std::string> expected;
      if (c.picture) expected.insert("in.trn");
      if (earlier) expected.insert(c.output);
      EXPECT_EQ(Listing(work_), expected);
      if (earlier) {
        EXPECT_EQ(ReadText(out), "old");
      }
    }
  }
}

TEST_F(ToolTest, AFailedWriteLeavesNoPartOfTheOutput) {
  // Past 1024 bytes every write fails: the BMP fails in its pixels, rings.png
  // inside the encoder, and sunset.png, smaller than the stream's buffer,
  // only when the file is flushed.
  const struct {
    const char* sample;
    const char* output;
  } cases[] = {{"sunset.trn", "out.bmp"}, {"rings.trn", "out.png"}, {"sunset.trn", "out.png"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sample) + " to " + c.output);
    fs::remove_all(work_);
    fs::create_directory(work_);
    const std::string in = Put("in.trn", ReadBytes(fs::path(SAMPLES_DIR) / c.sample));
    const std::string out = Put(c.output, ByteVector{'o', 'l', 'd'});
    // The 1024 bytes hold for the tool only. The sample was already written by the test itself,
    // which has no limit.
    const Outcome run = Start(TRNCONV_PATH, {in, out}, 1024);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, out + ": cannot write: " + std::strerror(EFBIG) + "\n");
    EXPECT_EQ(ReadText(out), "old");
    EXPECT_EQ(Listing(work_), (std::set<std::string>{"in.trn", c.output}));
  }
}

TEST_F(ToolTest, UsageErrorsSayWhatIsWrong) {
  const std::string in = Put("in.trn", tw::WritePicture(TwoLayers(4, 4, std::nullopt)));
  const struct {
    std::vector<std::string> args;
    std::string complaint;
  } cases[] = {
      {{}, "no pictures given"},
      {{in}, "give one picture and one output file"},
      {{in, At("a.png"), At("b.png")}, "give one picture and one output file"},
      {{"--info"}, "--info needs a picture"},
      {{"-o", At("out")}, "-o needs a directory and at least one picture"},
      {{"-x", in, At("a.png")}, "unknown option -x"},
      {{in, At("a.jpg")}, At("a.jpg") + ": unknown output type (the name must end in .png, .bmp or .ora)"},
      {{"--repeat", "3", in}, "--repeat needs a count, one picture and one output file"},
      {{"--repeat", "0", in, At("a.png")}, "--repeat takes a count from 1 to 1000000"},
      {{"--repeat", "2x", in, At("a.png")}, "--repeat takes a count from 1 to 1000000"},
      {{"--repeat", "2", "-x", At("a.png")}, "unknown option -x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.complaint);
    const Outcome run = Trnconv(c.args);
    // Wrong arguments give 2, while a picture that cannot be converted gives 1, so scripts can
    // tell the two apart.
    EXPECT_EQ(run.exitCode, 2);
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "trnconv: " + c.complaint);
    EXPECT_NE(run.err.find("usage: trnconv IN.trn OUT.png|OUT.bmp"), std::string::npos);
    // Nothing may be created before the arguments are accepted: neither an output file nor the
    // directory named after -o.
    EXPECT_EQ(Listing(work_), std::set<std::string>{"in.trn"});
  }
}

TEST_F(ToolTest, BatchConvertsTheGoodPicturesAndReportsEachBadOne) {
  const ByteVector good = tw::WritePicture(TwoLayers(5, 4, tw::MakePalette(9)));
  ByteVector cut = good;
  // The first layer header covers bytes 1184 to 1199, so its end at 1200 lies past the 1190 bytes
  // left, as the message says.
  cut.resize(1190);  // into the first layer header
  fs::create_directory(work_ / "other");
  const std::vector<std::string> inputs = {Put("a.trn", good), Put("bad.trn", cut), At("missing.trn"),
                                           Put("c.trn", good), Put("other/a.trn", good)};
  const fs::path outDir = work_ / "pngs";  // made by trnconv
  std::vector<std::string> args = {"-o", outDir.string()};
  args.insert(args.end(), inputs.begin(), inputs.end());

  const Outcome run = Trnconv(args);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(Listing(outDir), (std::set<std::string>{"a.png", "c.png"}));
  const Decoded decoded = Decode(good);
  for (const char* name : {"a.png", "c.png"}) {
    const std::optional<Png> png = ReadPng(outDir / name);
    ASSERT_TRUE(png.has_value()) << name;
    ExpectPngOf(decoded, *png);
  }
  // Successes are listed in the order of the command line on the output stream and failures on the
  // error stream, so each can be compared without the other.
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{inputs[0] + " -> " + (outDir / "a.png").string(),
                                                      inputs[3] + " -> " + (outDir / "c.png").string()}));
  EXPECT_EQ(Lines(run.err),
            (std::vector<std::string>{
                inputs[1] + ": broken data: layer 0 header runs past the end of the data (offset 1200 of 1190)",
                inputs[2] + ": cannot read: No such file or directory",
                inputs[4] + ": not converted: " + (outDir / "a.png").string() + " is already the output of " + inputs[0],
                "trnconv: 3 of 5 pictures failed"}));
}

// --- bmp2png ---

TEST_F(ToolTest, Bmp2pngGivesThePngTrnconvWrites) {
  std::vector<std::pair<std::string, ByteVector>> pictures = {
      {"two layers, 7 x 6", tw::WritePicture(TwoLayers(7, 6, tw::MakePalette(5)))}};
  for (const char* sample : {"sunset.trn", "rings.trn", "grey-ramp.trn"}) {
    pictures.emplace_back(sample, ReadBytes(fs::path(SAMPLES_DIR) / sample));
  }
  for (const auto& [name, picture] : pictures) {
    SCOPED_TRACE(name);
    // ReadBytes gives an empty vector for a missing sample, so this line reports it before the
    // tools are run on it.
    ASSERT_FALSE(picture.empty());
    const std::string in = Put("in.trn", picture);
    ASSERT_EQ(Trnconv({in, At("direct.png")}).exitCode, 0);
    ASSERT_EQ(Trnconv({in, At("via.bmp")}).exitCode, 0);
    const Outcome run = Bmp2png({At("via.bmp"), At("via.png")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::optional<Png> direct = ReadPng(At("direct.png"));
    const std::optional<Png> via = ReadPng(At("via.png"));
    ASSERT_TRUE(direct.has_value() && via.has_value());
    ExpectSamePng(*direct, *via);
  }
}

TEST_F(ToolTest, Bmp2pngRefusesAnyOtherBitmapLayout) {
  ASSERT_EQ(Trnconv({Put("in.trn", tw::WritePicture(TwoLayers(5, 3, std::nullopt))), At("good.bmp")}).exitCode, 0);
  const ByteVector good = ReadBytes(At("good.bmp"));
  ASSERT_EQ(good.size(), 1078u + 24u);
  const auto patched = [&](size_t at, uint32_t value, size_t size) {
    ByteVector bytes = good;
    // Writes the lowest byte first, as bitmap fields are stored, and touches only `size` bytes, so
    // the neighbouring fields keep their values.
    for (size_t k = 0; k < size; ++k) bytes[at + k] = static_cast<uint8_t>(value >> (8 * k));
    return bytes;
  };
  const auto resized = [&](size_t size) {
    ByteVector bytes = good;
    bytes.resize(size, 0);
    return bytes;
  };
  // Changing biHeight or biWidth leaves a header that is valid in itself, so it shows as a wrong
  // file length: 4 rows of 8 need 1078 + 32 = 1110 bytes, and width 9 is padded to 12, which needs
  // 1078 + 36 = 1114.
  const struct {
    const char* name;
    ByteVector bmp;
    std::string problem;
  } cases[] = {
      {"signature", patched(0, 'B' | 'A' << 8, 2), "no \"BM\" signature"},
      {"bfSize", patched(2, 1103, 4), "bfSize is 1103, expected 1102"},
      {"bfReserved1", patched(6, 1, 2), "bfReserved1 is 1, expected 0"},
      {"bfOffBits", patched(10, 1074, 4), "bfOffBits is 1074, expected 1078"},
      {"biSize", patched(14, 108, 4), "biSize is 108, expected 40"},
      {"biPlanes", patched(26, 2, 2), "biPlanes is 2, expected 1"},
      {"biBitCount", patched(28, 24, 2), "biBitCount is 24, expected 8"},
      {"biCompression", patched(30, 1, 4), "biCompression is 1, expected 0"},
      {"biSizeImage", patched(34, 24, 4), "biSizeImage is 24, expected 0"},
      {"biClrUsed", patched(46, 0, 4), "biClrUsed is 0, expected 256"},
      {"biHeight", patched(22, 4, 4), "1102 bytes, expected 1110 for 5 x 4 pixels (rows of 8 bytes)"},
      {"biWidth", patched(18, 9, 4), "1102 bytes, expected 1114 for 9 x 3 pixels (rows of 12 bytes)"},
      {"plane too large", patched(18, 0xFFFFFFFF, 4), "4294967295 x 3 pixels do not fit in 32 bits"},
      {"a pixel short", resized(good.size() - 1), "1101 bytes, expected 1102 for 5 x 3 pixels (rows of 8 bytes)"},
      {"a byte extra", resized(good.size() + 1), "1103 bytes, expected 1102 for 5 x 3 pixels (rows of 8 bytes)"},
      {"headers cut", resized(60), "60 bytes, shorter than the 1078 bytes of the headers and colour table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = Put("bad.bmp", c.bmp);
    const Outcome run = Bmp2png({in, At("out.png")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, in + ": not a bitmap of the plug-in's layout: " + c.problem + "\n");
    EXPECT_EQ(Listing(work_), (std::set<std::string>{"in.trn", "good.bmp", "bad.bmp"}));
  }
}

// --- samples ---

TEST_F(ToolTest, ReadmePictureIsTheSunsetSample) {
  const std::optional<Png> shown = ReadPng(fs::path(SOURCE_DIR) / "docs/sample.png");
  ASSERT_TRUE(shown.has_value());
  // The sample is decoded anew on each run, so the picture in the docs cannot drift from what the
  // decoder gives.
  ExpectPngOf(Decode(ReadBytes(fs::path(SAMPLES_DIR) / "sunset.trn")), *shown);
}

}  // namespace
}  // namespace zidiz
