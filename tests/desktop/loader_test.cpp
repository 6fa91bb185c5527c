// The gdk-pixbuf loader module, uninstalled, the way GTK programs use it: main
// points gdk-pixbuf at a loaders cache naming the built module and GIO at a
// MIME database that knows the picture's type. Every picture must equal
// trnconv's PNG of it pixel for pixel, however its bytes arrive.
#define GDK_PIXBUF_ENABLE_BACKEND  // for GDK_PIXBUF_FORMAT_THREADSAFE
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "decoder/picture.h"
#include "tools/trnwrite/trnwrite.h"

namespace {

namespace fs = std::filesystem;
using zidiz::trnwrite::LayerDraft;
using zidiz::trnwrite::PictureDraft;

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

fs::path ScratchDir() {
  static const fs::path dir = [] {
    fs::path made = fs::path(testing::TempDir()) / ("zidiz-loader-" + std::to_string(getpid()));
    fs::create_directories(made);
    return made;
  }();
  return dir;
}

// A pixbuf's pixels as packed RGB rows, top row first, without the rowstride's filler.
struct Rgb {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rows;
  bool operator==(const Rgb&) const = default;
};

Rgb RowsOf(GdkPixbuf* pixbuf) {
  EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 3);
  EXPECT_FALSE(gdk_pixbuf_get_has_alpha(pixbuf));
  EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(pixbuf), 8);
  Rgb rgb{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const size_t rowBytes = static_cast<size_t>(rgb.width) * 3;
  for (int y = 0; y < rgb.height; ++y) {
    const guchar* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    rgb.rows.insert(rgb.rows.end(), row, row + rowBytes);
  }
  return rgb;
}

// trnconv's PNG of the picture, read back through gdk-pixbuf's own PNG loader.
Rgb TrnconvPixels(const fs::path& picture) {
  const fs::path png = ScratchDir() / (picture.filename().string() + ".trnconv.png");
  const std::string command = std::string(TRNCONV_PATH) + " '" + picture.string() + "' '" + png.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
  if (pixbuf == nullptr) {
    ADD_FAILURE() << png << ": " << error->message;
    g_error_free(error);
    return {};
  }
  Rgb rgb = RowsOf(pixbuf);
  g_object_unref(pixbuf);
  return rgb;
}

LayerDraft RawLayer(std::vector<uint8_t> pixels, uint32_t key = 256, uint32_t tone = 16) {
  LayerDraft layer;
  layer.pixels = std::move(pixels);
  layer.key = key;
  layer.tone = tone;
  return layer;
}

std::vector<uint8_t> Ramp(uint32_t width, uint32_t height, uint32_t step) {
  std::vector<uint8_t> pixels(zidiz::trnwrite::PlaneSize(width, height));
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * step + 1);
  return pixels;
}

// Pictures made here: sizes whose RGB rows need the pixbuf's rowstride filler
// (3 x width not a multiple of 4), one pixel, no colour table (the grey ramp),
// and layers that draw through keys, tones and a packed mask.
std::vector<fs::path> GeneratedPictures() {
  std::vector<fs::path> paths;
  const auto add = [&](const char* name, const PictureDraft& draft) {
    const fs::path path = ScratchDir() / name;
    WriteFile(path, zidiz::trnwrite::WritePicture(draft));
    paths.push_back(path);
  };
  PictureDraft grey{.width = 5, .height = 3};
  grey.layers.push_back(RawLayer(Ramp(5, 3, 17)));
  add("grey-5x3.trn", grey);
  PictureDraft single{.width = 1, .height = 1, .palette = zidiz::trnwrite::MakePalette(3)};
  single.layers.push_back(RawLayer({200, 0, 0, 0}));
  add("single-pixel.trn", single);
  PictureDraft layered{.width = 7, .height = 6, .palette = zidiz::trnwrite::MakePalette(9)};
  layered.layers.push_back(RawLayer(Ramp(7, 6, 5)));
  LayerDraft keyed = RawLayer(Ramp(7, 6, 3), 4, 8);
  keyed.pixelEncoding = zidiz::trnwrite::PixelEncoding::runLength;
  layered.layers.push_back(keyed);
  LayerDraft masked = RawLayer(std::vector<uint8_t>(zidiz::trnwrite::PlaneSize(7, 6), 99));
  std::vector<uint8_t> mask(zidiz::trnwrite::PlaneSize(7, 6));
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = (i / 3) % 2;
  masked.maskBits = mask;
  masked.maskEncoding = zidiz::trnwrite::MaskEncoding::packed;
  layered.layers.push_back(masked);
  add("layered-7x6.trn", layered);
  return paths;
}

std::vector<fs::path> AllPictures() {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(SAMPLES_DIR)) paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  EXPECT_GE(paths.size(), 3u);
  for (const auto& path : GeneratedPictures()) paths.push_back(path);
  return paths;
}

TEST(PixbufLoader, WholeFilesEqualTrnconvsPng) {
  for (const auto& path : AllPictures()) {
    SCOPED_TRACE(path);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    ASSERT_NE(pixbuf, nullptr) << error->message;
    const Rgb loaded = RowsOf(pixbuf);
    g_object_unref(pixbuf);
    const Rgb expected = TrnconvPixels(path);
    EXPECT_GT(expected.width, 0);
    EXPECT_TRUE(loaded == expected) << loaded.width << " x " << loaded.height;
  }
}

// How many bytes had been handed to the loader when it announced the size.
struct Progress {
  size_t written = 0;
  size_t writtenAtSize = 0;
  int sizeSignals = 0;
  int width = 0;
  int height = 0;
};

void OnSizePrepared(GdkPixbufLoader*, int width, int height, gpointer data) {
  auto* progress = static_cast<Progress*>(data);
  progress->writtenAtSize = progress->written;
  ++progress->sizeSignals;
  progress->width = width;
  progress->height = height;
}

// Feeds `bytes` in the given chunk sizes (the last one repeated) to a loader
// of our type; returns the pixels, or the close's GError in `error`.
Rgb LoadInChunks(const std::vector<uint8_t>& bytes, const std::vector<size_t>& chunks, Progress* progress,
                 GError** error) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("tarnelia", error);
  if (loader == nullptr) return {};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSizePrepared), progress);
  bool failed = false;
  for (size_t k = 0; progress->written < bytes.size() && !failed; ++k) {
    const size_t offset = progress->written;
    const size_t chunk = std::min(chunks[std::min(k, chunks.size() - 1)], bytes.size() - offset);
    progress->written += chunk;  // counted first: the size is announced inside the write
    failed = !gdk_pixbuf_loader_write(loader, bytes.data() + offset, chunk, error);
  }
  // A failed write leaves the error set; close then only releases the loader.
  const bool closed = gdk_pixbuf_loader_close(loader, failed ? nullptr : error);
  Rgb rgb;
  if (!failed && closed) {
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) rgb = RowsOf(pixbuf);
  }
  g_object_unref(loader);
  return rgb;
}

std::vector<size_t> RandomChunks(uint32_t seed, size_t total) {
  std::mt19937 random(seed);
  std::vector<size_t> chunks;
  for (size_t sum = 0; sum < total;) {
    // Mostly short chunks, so the header is split in many ways.
    const size_t chunk = 1 + random() % (random() % 4 == 0 ? 4096 : 64);
    chunks.push_back(chunk);
    sum += chunk;
  }
  return chunks;
}

TEST(PixbufLoader, IncrementalLoadsEqualTrnconvsPngAndAnnounceTheSizeAtTheHeaderEnd) {
  for (const auto& path : AllPictures()) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    const Rgb expected = TrnconvPixels(path);
    const std::vector<std::pair<std::string, std::vector<size_t>>> feeds = {
        {"one byte at a time", {1}},
        {"random chunks, seed 1", RandomChunks(1, bytes.size())},
        {"random chunks, seed 2", RandomChunks(2, bytes.size())},
        {"all at once", {bytes.size()}},
    };
    for (const auto& [name, chunks] : feeds) {
      SCOPED_TRACE(path.filename().string() + ", " + name);
      Progress progress;
      GError* error = nullptr;
      const Rgb loaded = LoadInChunks(bytes, chunks, &progress, &error);
      ASSERT_EQ(error, nullptr) << error->message;
      EXPECT_TRUE(loaded == expected);
      EXPECT_EQ(progress.sizeSignals, 1);
      EXPECT_EQ(progress.width, expected.width);
      EXPECT_EQ(progress.height, expected.height);
      // The first chunk that completes the header announces the size.
      size_t headerEnd = 0;
      for (size_t k = 0, sum = 0; headerEnd == 0; ++k) {
        sum += chunks[std::min(k, chunks.size() - 1)];
        if (sum >= zidiz::kPictureHeaderSize) headerEnd = std::min(sum, bytes.size());
      }
      EXPECT_EQ(progress.writtenAtSize, headerEnd);
    }
  }
}

void AskForSizeOnly(GdkPixbufLoader* loader, int, int, gpointer) { gdk_pixbuf_loader_set_size(loader, 0, 0); }

// A picture whose header promises 4096 x 4096 pixels and whose data ends right
// after it: decoding it fails, so only a size-only answer can succeed.
TEST(PixbufLoader, SizeOnlyAnswerDecodesNothing) {
  PictureDraft draft{.width = 4096, .height = 4096, .layerCount = 1};
  const std::vector<uint8_t> header = zidiz::trnwrite::WritePicture(draft);
  ASSERT_EQ(header.size(), zidiz::kPictureHeaderSize);
  for (const bool sizeOnly : {true, false}) {
    SCOPED_TRACE(sizeOnly ? "size only" : "whole picture");
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("tarnelia", &error);
    ASSERT_NE(loader, nullptr);
    if (sizeOnly) g_signal_connect(loader, "size-prepared", G_CALLBACK(AskForSizeOnly), nullptr);
    const bool written = gdk_pixbuf_loader_write(loader, header.data(), header.size(), &error);
    EXPECT_TRUE(written);
    const bool closed = gdk_pixbuf_loader_close(loader, &error);
    EXPECT_EQ(gdk_pixbuf_loader_get_pixbuf(loader), nullptr);
    if (sizeOnly) {
      EXPECT_TRUE(closed);
      EXPECT_EQ(error, nullptr);
    } else {
      EXPECT_FALSE(closed);
      ASSERT_NE(error, nullptr);
      EXPECT_TRUE(g_error_matches(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE)) << error->message;
    }
    if (error != nullptr) g_error_free(error);
    g_object_unref(loader);
  }
}

// gdk_pixbuf_get_file_info and whole-file loading find the loader by the
// content's MIME type: the name's extension does not matter.
TEST(PixbufLoader, FileInfoAndLoadingWhateverTheName) {
  const fs::path sample = fs::path(SAMPLES_DIR) / "sunset.trn";
  const Rgb expected = TrnconvPixels(sample);
  for (const char* name : {"sunset.trn", "SUNSET.TRN", "sunset.jpg", "sunset"}) {
    SCOPED_TRACE(name);
    const fs::path copy = ScratchDir() / name;
    fs::copy_file(sample, copy, fs::copy_options::overwrite_existing);
    int width = 0;
    int height = 0;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(copy.c_str(), &width, &height);
    ASSERT_NE(format, nullptr);
    gchar* formatName = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(formatName, "tarnelia");
    g_free(formatName);
    EXPECT_EQ(width, expected.width);
    EXPECT_EQ(height, expected.height);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(copy.c_str(), &error);
    ASSERT_NE(pixbuf, nullptr) << error->message;
    EXPECT_TRUE(RowsOf(pixbuf) == expected);
    g_object_unref(pixbuf);
    // A program asking for a smaller picture gets it scaled by gdk-pixbuf.
    pixbuf = gdk_pixbuf_new_from_file_at_size(copy.c_str(), expected.width / 2, expected.height, &error);
    ASSERT_NE(pixbuf, nullptr) << error->message;
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), expected.width / 2);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), expected.height / 2);
    g_object_unref(pixbuf);
  }
}

// The module says it is thread-safe, so gdk-pixbuf lets threads load at once.
TEST(PixbufLoader, ThreadsLoadAtOnce) {
  const std::vector<fs::path> paths = AllPictures();
  std::vector<Rgb> expected;
  for (const auto& path : paths) expected.push_back(TrnconvPixels(path));
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) {
        for (size_t k = 0; k < paths.size(); ++k) {
          GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(paths[(k + t) % paths.size()].c_str(), nullptr);
          if (pixbuf == nullptr || !(RowsOf(pixbuf) == expected[(k + t) % paths.size()])) ++mismatches[t];
          if (pixbuf != nullptr) g_object_unref(pixbuf);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t t = 0; t < mismatches.size(); ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(PixbufLoader, FormatDescription) {
  GSList* formats = gdk_pixbuf_get_formats();
  GdkPixbufFormat* ours = nullptr;
  for (GSList* item = formats; item != nullptr; item = item->next) {
    gchar* name = gdk_pixbuf_format_get_name(static_cast<GdkPixbufFormat*>(item->data));
    if (std::string(name) == "tarnelia") ours = static_cast<GdkPixbufFormat*>(item->data);
    g_free(name);
  }
  g_slist_free(formats);
  ASSERT_NE(ours, nullptr);
  gchar** mimeTypes = gdk_pixbuf_format_get_mime_types(ours);
  gchar** extensions = gdk_pixbuf_format_get_extensions(ours);
  gchar* license = gdk_pixbuf_format_get_license(ours);
  ASSERT_NE(mimeTypes[0], nullptr);
  EXPECT_STREQ(mimeTypes[0], "image/x-tarnelia");
  EXPECT_EQ(mimeTypes[1], nullptr);
  ASSERT_NE(extensions[0], nullptr);
  EXPECT_STREQ(extensions[0], "trn");
  EXPECT_STREQ(license, "MIT");
  EXPECT_FALSE(gdk_pixbuf_format_is_writable(ours));
  // The flags have no getter; the query tool wrote them into the cache.
  std::ifstream cache(LOADERS_CACHE);
  std::string line;
  unsigned flags = 0;
  while (std::getline(cache, line)) {
    if (line.rfind("\"tarnelia\" ", 0) == 0) flags = static_cast<unsigned>(std::stoul(line.substr(11)));
  }
  EXPECT_NE(flags & GDK_PIXBUF_FORMAT_THREADSAFE, 0u) << "flags " << flags;
  g_strfreev(mimeTypes);
  g_strfreev(extensions);
  g_free(license);
}

std::string DecoderMessage(const std::vector<uint8_t>& bytes, zidiz::DecodeStatus* status) {
  zidiz::DecodedPicture decoded{};
  zidiz::DecodeError detail;
  const zidiz::BlockAllocator allocator{[](uint32_t size, void*) { return std::malloc(size); },
                                        [](void* block, void*) { std::free(block); }, nullptr};
  *status = zidiz::DecodePicture(bytes, allocator, &decoded, &detail);
  if (*status == zidiz::DecodeStatus::ok) {
    std::free(decoded.info);
    std::free(decoded.pixels);
    return "";
  }
  char text[256];
  zidiz::DescribeError(detail, text, sizeof text);
  return std::string(zidiz::StatusText(*status)) + ": " + text;
}

struct Refusal {
  std::string name;
  std::vector<uint8_t> bytes;
  GdkPixbufError code;
  std::string message;
  // gdk-pixbuf sniffs the content before it looks at the name: a file it
  // recognises as another format opens as that format, whatever its name.
  const char* otherFormat = nullptr;
};

// What the decoder says of `bytes` is what the loader must report.
Refusal AsDecoderSays(std::string name, std::vector<uint8_t> bytes) {
  zidiz::DecodeStatus status{};
  std::string message = DecoderMessage(bytes, &status);
  EXPECT_NE(status, zidiz::DecodeStatus::ok) << name;
  const GdkPixbufError code = status == zidiz::DecodeStatus::outOfMemory ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY
                                                                         : GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
  return {std::move(name), std::move(bytes), code, std::move(message)};
}

std::vector<Refusal> Refusals() {
  const std::vector<uint8_t> sunset = ReadFile(fs::path(SAMPLES_DIR) / "sunset.trn");
  const auto cut = [&](size_t length) { return std::vector<uint8_t>(sunset.begin(), sunset.begin() + static_cast<long>(length)); };
  const fs::path png = ScratchDir() / "sunset.trn.trnconv.png";
  TrnconvPixels(fs::path(SAMPLES_DIR) / "sunset.trn");
  std::vector<Refusal> refusals = {
      {"a PNG", ReadFile(png), GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "not a Tarnelia picture", "png"},
      {"two bytes of the signature", {'T', 'R'}, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "not a Tarnelia picture"},
      {"text", {'t', 'r', 'n', ' ', 'x'}, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "not a Tarnelia picture"},
  };
  refusals.push_back(AsDecoderSays("the signature alone", cut(3)));
  refusals.push_back(AsDecoderSays("a header short by one byte", cut(zidiz::kPictureHeaderSize - 1)));
  refusals.push_back(AsDecoderSays("the header alone", cut(zidiz::kPictureHeaderSize)));
  refusals.push_back(AsDecoderSays("half the picture", cut(sunset.size() / 2)));
  refusals.push_back(AsDecoderSays("all but the last byte", cut(sunset.size() - 1)));
  for (const auto& entry : fs::directory_iterator(REGRESSIONS_DIR)) {
    if (entry.path().extension() != ".trn") continue;  // the pictures, not their stated outcomes
    std::vector<uint8_t> bytes = ReadFile(entry.path());
    zidiz::DecodeStatus status{};
    DecoderMessage(bytes, &status);
    // Regressions the decoder reads are covered by the decoder's own tests.
    if (status != zidiz::DecodeStatus::ok) refusals.push_back(AsDecoderSays(entry.path().filename(), std::move(bytes)));
  }
  // Wider than any pixbuf, and broken too: the data decides the refusal.
  PictureDraft wide{.width = 0x80000000u, .height = 1, .layerCount = 1};
  refusals.push_back(AsDecoderSays("wider than a pixbuf, without its layer", zidiz::trnwrite::WritePicture(wide)));
  PictureDraft empty{.width = 0, .height = 5};
  refusals.push_back({"no pixels", zidiz::trnwrite::WritePicture(empty), GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                      "a picture of 0 x 5 pixels has nothing to show"});
  return refusals;
}

TEST(PixbufLoader, RefusesWithTheRightError) {
  const std::vector<Refusal> refusals = Refusals();
  EXPECT_GE(refusals.size(), 12u);
  for (const Refusal& refusal : refusals) {
    // Through the whole-file path, named *.trn so that whatever gdk-pixbuf
    // does not recognise reaches the loader, and through a loader of our type
    // fed a byte at a time.
    SCOPED_TRACE(refusal.name);
    const fs::path file = ScratchDir() / "refused.trn";
    WriteFile(file, refusal.bytes);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
    if (refusal.otherFormat != nullptr) {
      GdkPixbufFormat* format = gdk_pixbuf_get_file_info(file.c_str(), nullptr, nullptr);
      ASSERT_NE(format, nullptr);
      gchar* formatName = gdk_pixbuf_format_get_name(format);
      EXPECT_STREQ(formatName, refusal.otherFormat);
      g_free(formatName);
      EXPECT_NE(pixbuf, nullptr);
      if (pixbuf != nullptr) g_object_unref(pixbuf);
    } else {
      EXPECT_EQ(pixbuf, nullptr);
      ASSERT_NE(error, nullptr);
      EXPECT_TRUE(g_error_matches(error, GDK_PIXBUF_ERROR, refusal.code)) << error->code << ": " << error->message;
      // gdk-pixbuf puts the file's name in front of the loader's message.
      EXPECT_NE(std::string(error->message).find(refusal.message), std::string::npos) << error->message;
      g_error_free(error);
      error = nullptr;
    }
    Progress progress;
    LoadInChunks(refusal.bytes, {1}, &progress, &error);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, GDK_PIXBUF_ERROR, refusal.code)) << error->code << ": " << error->message;
    EXPECT_EQ(error->message, refusal.message);
    g_error_free(error);
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// Exits 0 when loading `bytes` with the address space limited to 128 MiB
// more than the process has fails as out of memory, 1 otherwise.
[[noreturn]] void LoadWithLimitedAddressSpace(const std::vector<uint8_t>& bytes) {
  std::ifstream statm("/proc/self/statm");
  unsigned long long pages = 0;
  statm >> pages;
  const rlim_t limit = pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + (128ull << 20);
  const rlimit addressSpace{limit, limit};
  setrlimit(RLIMIT_AS, &addressSpace);
  GError* error = nullptr;
  Progress progress;
  LoadInChunks(bytes, {65536}, &progress, &error);
  const bool matched = g_error_matches(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY);
  std::fprintf(stderr, "%s\n", error != nullptr ? error->message : "no error");
  std::exit(matched ? 0 : 1);
}
#endif

// A picture whose pixel block cannot be had: run tokens for 16384 x 16384
// pixels (256 MiB) in 3 MiB of data, loaded with the address space limited
// to 128 MiB more than the process already has.
TEST(PixbufLoader, FailedAllocationIsInsufficientMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves its shadow memory beyond any address-space limit";
#else
  constexpr uint32_t kSide = 16384;
  zidiz::trnwrite::LayerDraft layer;
  layer.pixelEncoding = zidiz::trnwrite::PixelEncoding::runLength;
  std::vector<uint8_t> runs;
  for (uint64_t pixels = 0; pixels < uint64_t{kSide} * kSide; pixels += 255) runs.insert(runs.end(), {7, 7, 255});
  layer.encodedPixels = std::move(runs);
  PictureDraft draft{.width = kSide, .height = kSide};
  draft.layers.push_back(std::move(layer));
  const std::vector<uint8_t> bytes = zidiz::trnwrite::WritePicture(draft);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LoadWithLimitedAddressSpace(bytes),
      testing::ExitedWithCode(0), "not enough memory to load the Tarnelia picture");
#endif
}

// A picture of run tokens too wide for an RGB pixbuf (three bytes a pixel
// pass G_MAXINT) is refused from its header: before, its 716 MB pixel block
// was decoded first, which the same limit on the address space refuses.
TEST(PixbufLoader, APictureTooLargeForAPixbufIsRefusedBeforeDecoding) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves its shadow memory beyond any address-space limit";
#else
  constexpr uint32_t kWidth = 715827884;  // 3 x kWidth = G_MAXINT + 5
  zidiz::trnwrite::LayerDraft layer;
  layer.pixelEncoding = zidiz::trnwrite::PixelEncoding::runLength;
  std::vector<uint8_t> runs;
  for (uint64_t pixels = 0; pixels < kWidth; pixels += 255) runs.insert(runs.end(), {7, 7, 255});
  layer.encodedPixels = std::move(runs);
  PictureDraft draft{.width = kWidth, .height = 1};
  draft.layers.push_back(std::move(layer));
  const std::vector<uint8_t> bytes = zidiz::trnwrite::WritePicture(draft);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LoadWithLimitedAddressSpace(bytes), testing::ExitedWithCode(0),
              "the Tarnelia picture is too large for a pixbuf");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // Set before gdk-pixbuf or GIO read them, so the test also runs bare (under valgrind).
  setenv("GDK_PIXBUF_MODULE_FILE", LOADERS_CACHE, 1);
  setenv("XDG_DATA_HOME", TEST_DATA_HOME, 1);
  setenv("XDG_DATA_DIRS", "/usr/share", 1);
  // A critical warning (a bad argument to gdk-pixbuf or GLib) aborts the test.
  setenv("G_DEBUG", "fatal-criticals", 1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
