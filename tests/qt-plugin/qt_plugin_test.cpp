// The Qt image plug-in as Qt programs use it: QImageReader loads it from the
// build's plug-in directory and reads pictures from files, from pipe-like
// sequential devices and from buffers. What it reads must equal trnconv's
// decode of the same file, run as a program; where trnconv fails, the read
// fails with trnconv's reason in its warning and leaves the image alone.
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QtGlobal>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoder/picture.h"
#include "tests/qt-plugin/devices.h"
#include "tests/qt-plugin/qt_plugin_test.h"
#include "tools/common/bmp_file.h"
#include "tools/trnwrite/trnwrite.h"

namespace zidiz::testing {
namespace {

namespace tw = trnwrite;

using ByteVector = std::vector<uint8_t>;
// int in Qt 5, qsizetype in Qt 6.
using QtSize = decltype(QByteArray().size());

QByteArray ToQt(const ByteVector& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<QtSize>(bytes.size()));
}

Bytes AsBytes(const QByteArray& bytes) {
  return Bytes(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

// --- The warnings Qt programs see ---

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

std::vector<std::string>* capturedWarnings = nullptr;

void CaptureWarning(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtWarningMsg && capturedWarnings != nullptr) capturedWarnings->push_back(message.toStdString());
}

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capturedWarnings = &warnings_;
    previous_ = qInstallMessageHandler(CaptureWarning);
    ASSERT_TRUE(dir_.isValid());
  }
  void TearDown() override {
    qInstallMessageHandler(previous_);
    capturedWarnings = nullptr;
  }

  QString Put(const QString& name, const QByteArray& bytes) {
    const QString path = dir_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) << path.toStdString();
    return path;
  }

  // The one warning that mentions `text`, as an assertion.
  ::testing::AssertionResult WarnedOnce(const std::string& text) {
    int matches = 0;
    for (const std::string& warning : warnings_) matches += warning.find(text) != std::string::npos ? 1 : 0;
    if (matches == 1) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << matches << " warnings mention \"" << text << "\"; warnings:"
                                         << Joined(warnings_);
  }

  std::vector<std::string> warnings_;
  QtMessageHandler previous_ = nullptr;
  QTemporaryDir dir_;
};

// --- trnconv's decode, as the BMP it writes ---

struct TrnconvResult {
  bool ok = false;
  std::string reason;  // its error line without the file name
  QImage image;        // Indexed8 from the BMP's colour table and rows
};

TrnconvResult Trnconv(const QString& picture, const QString& bmp) {
  QProcess process;
  process.start(QStringLiteral(TRNCONV_PATH), {picture, bmp});
  TrnconvResult result;
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
    ADD_FAILURE() << "trnconv did not finish on " << picture.toStdString();
    return result;
  }
  if (process.exitCode() != 0) {
    const std::string error = QString::fromLocal8Bit(process.readAllStandardError()).trimmed().toStdString();
    const std::string prefix = picture.toStdString() + ": ";
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    result.reason = error.substr(prefix.size());
    return result;
  }
  const QByteArray file = ReadFile(bmp);
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.constData());
  const uint32_t width = ReadLe32(bytes + kBmpFileHeaderSize + 4);
  const uint32_t height = ReadLe32(bytes + kBmpFileHeaderSize + 8);
  const uint64_t stride = (uint64_t{width} + 3) & ~uint64_t{3};
  if (static_cast<uint64_t>(file.size()) != kBmpPixelOffset + stride * height) {
    ADD_FAILURE() << "trnconv wrote " << file.size() << " bytes for " << width << " x " << height;
    return result;
  }
  result.ok = true;
  if (width == 0 || height == 0) return result;
  result.image = QImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_Indexed8);
  QVector<QRgb> colours;
  const uint8_t* quads = bytes + kBmpFileHeaderSize + kBitmapHeaderSize;
  for (int k = 0; k < 256; ++k) colours.push_back(qRgb(quads[4 * k + 2], quads[4 * k + 1], quads[4 * k]));
  result.image.setColorTable(colours);
  for (uint32_t y = 0; y < height; ++y) {
    std::memcpy(result.image.scanLine(static_cast<int>(y)), bytes + kBmpPixelOffset + (height - 1 - y) * stride,
                width);
  }
  return result;
}

::testing::AssertionResult SameImage(const QImage& actual, const QImage& expected) {
  if (actual.format() != QImage::Format_Indexed8) return ::testing::AssertionFailure() << "format " << actual.format();
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << actual.width() << " x " << actual.height() << " instead of "
                                         << expected.width() << " x " << expected.height();
  }
  if (actual.colorTable() != expected.colorTable()) return ::testing::AssertionFailure() << "colour tables differ";
  for (int y = 0; y < expected.height(); ++y) {
    for (int x = 0; x < expected.width(); ++x) {
      if (actual.pixelIndex(x, y) != expected.pixelIndex(x, y)) {
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << actual.pixelIndex(x, y)
                                             << " instead of " << expected.pixelIndex(x, y);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// A 1 x 1 picture every failed read must leave as it was.
QImage Sentinel() {
  QImage image(1, 1, QImage::Format_RGB32);
  image.fill(qRgb(1, 2, 3));
  return image;
}

// --- Pictures ---

ByteVector Varied(uint64_t count, uint8_t seed) {
  ByteVector pixels(static_cast<size_t>(count));
  for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<uint8_t>(seed + 37 * k + k / 7);
  return pixels;
}

// Odd widths leave filler columns; a picture without a colour table gets the
// grey ramp; upper layers are keyed, toned, run-length coded and masked.
struct Generated {
  const char* name;
  uint32_t width;
  uint32_t height;
  bool palette;
  int upperLayers;
};

const Generated kGenerated[] = {
    {"one_pixel_grey", 1, 1, false, 0},     {"odd_width_palette", 5, 3, true, 1},
    {"no_filler_grey", 8, 2, false, 2},     {"three_filler_palette", 13, 9, true, 3},
    {"tall_narrow_grey", 2, 40, false, 1},  {"wide_palette", 301, 7, true, 2},
};

ByteVector Write(const Generated& picture) {
  tw::PictureDraft draft{.width = picture.width, .height = picture.height};
  if (picture.palette) draft.palette = tw::MakePalette(picture.width * 7 + picture.height);
  const uint64_t planeSize = tw::PlaneSize(picture.width, picture.height);
  draft.layers.push_back({.pixels = Varied(planeSize, 11)});
  for (int k = 1; k <= picture.upperLayers; ++k) {
    ByteVector pixels(static_cast<size_t>(planeSize), static_cast<uint8_t>(k));
    for (size_t at = 0; at < pixels.size(); at += static_cast<size_t>(k + 1)) pixels[at] = static_cast<uint8_t>(90 + k);
    tw::LayerDraft layer{.key = static_cast<uint32_t>(k), .tone = static_cast<uint32_t>(4 * k + 1), .pixels = pixels};
    layer.pixelEncoding = k % 2 != 0 ? tw::PixelEncoding::runLength : tw::PixelEncoding::raw;
    if (k == 2) {
      layer.maskBits = Varied(planeSize, 5);
      layer.maskEncoding = planeSize % 4 == 0 ? tw::MaskEncoding::packed : tw::MaskEncoding::raw;
    }
    draft.layers.push_back(layer);
  }
  return tw::WritePicture(draft);
}

QStringList FilesIn(const QString& directory) {
  QStringList paths;
  for (const QString& name : QDir(directory).entryList({QStringLiteral("*.trn")}, QDir::Files, QDir::Name)) {
    paths.push_back(directory + QLatin1Char('/') + name);
  }
  EXPECT_FALSE(paths.isEmpty()) << directory.toStdString();
  return paths;
}

// An image's bytes as Qt 6's allocation limit counts them: 32 bits a pixel.
uint64_t CountedBytes(const PictureHeader& header) { return uint64_t{header.width} * header.height * 4; }

struct ReadOutcome {
  bool ok = false;
  QImage image;
};

ReadOutcome ReadThrough(QImageReader& reader) {
  ReadOutcome outcome;
  outcome.image = Sentinel();
  outcome.ok = reader.read(&outcome.image);
  return outcome;
}

// --- Reading equals trnconv ---

class ReadTest : public PluginTest {
 protected:
  // Reads `path` from the file and through a pipe-like device, the format
  // found from the contents each time, and compares with trnconv.
  void ExpectReadLikeTrnconv(const QString& path) {
    SCOPED_TRACE(path.toStdString());
    warnings_.clear();
    const QByteArray bytes = ReadFile(path);
    if (bytes.size() >= static_cast<QtSize>(kPictureHeaderSize)) {
      const PictureHeader header = ReadPictureHeader(AsBytes(bytes));
      PlaneGeometry geometry{};
      if (CountedBytes(header) > (uint64_t{kAllocationLimitMegabytes} << 20) &&
          ComputePlaneGeometry(header.width, header.height, &geometry)) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        QImageReader reader(path);
        const ReadOutcome outcome = ReadThrough(reader);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.image, Sentinel());
        EXPECT_TRUE(WarnedOnce("exceeds the allocation limit of " + std::to_string(kAllocationLimitMegabytes)));
        return;
#else
        if (InspectPicture(AsBytes(bytes), nullptr, nullptr) == DecodeStatus::ok) {
          std::printf("not read: Qt 5 sets no allocation limit, and %u x %u is more than the tests decode: %s\n",
                      header.width, header.height, path.toLocal8Bit().constData());
          return;
        }
#endif
      }
    }

    const TrnconvResult expected = Trnconv(path, dir_.filePath(QStringLiteral("trnconv.bmp")));
    QImageReader fromFile(path);
    PipeDevice pipe(bytes, 7);
    ASSERT_TRUE(pipe.open(QIODevice::ReadOnly));
    QImageReader fromPipe(&pipe);
    for (QImageReader* reader : {&fromFile, &fromPipe}) {
      SCOPED_TRACE(reader == &fromFile ? "from the file" : "through a pipe");
      warnings_.clear();
      EXPECT_EQ(reader->format(), "trn");
      const ReadOutcome outcome = ReadThrough(*reader);
      if (expected.ok && !expected.image.isNull()) {
        ASSERT_TRUE(outcome.ok) << reader->errorString().toStdString() << Joined(warnings_);
        EXPECT_TRUE(SameImage(outcome.image, expected.image));
        EXPECT_TRUE(warnings_.empty()) << Joined(warnings_);
        continue;
      }
      EXPECT_FALSE(outcome.ok);
      EXPECT_EQ(outcome.image, Sentinel());
      // The warning names the file where there is one.
      const std::string source = reader == &fromFile ? path.toStdString() : "data";
      EXPECT_TRUE(WarnedOnce("zidiz: cannot read " + source + " as a Tarnelia picture: " +
                             (expected.ok ? std::string("the picture has no pixels") : expected.reason)));
    }
  }
};

TEST_F(ReadTest, SamplesEqualTrnconv) {
  for (const QString& path : FilesIn(QStringLiteral(SAMPLES_DIR))) ExpectReadLikeTrnconv(path);
}

TEST_F(ReadTest, GeneratedPicturesEqualTrnconv) {
  for (const Generated& picture : kGenerated) {
    ExpectReadLikeTrnconv(Put(QString::fromLatin1(picture.name) + QStringLiteral(".trn"), ToQt(Write(picture))));
  }
}

// The seeds and every regression: a read fails wherever trnconv does, for its
// reason and without a crash (the sanitiser build runs these too).
TEST_F(ReadTest, FuzzCorpusAndRegressionsAgreeWithTrnconv) {
  for (const char* set : {"corpus", "regressions"}) {
    for (const QString& path : FilesIn(QStringLiteral(FUZZ_DIR "/") + QLatin1String(set))) ExpectReadLikeTrnconv(path);
  }
}

// --- Truncated and broken data ---

std::string DecoderReason(const QByteArray& bytes) {
  if (!HasPictureMagic(AsBytes(bytes))) return "it does not start with the signature TRN";
  DecodedPicture decoded{};
  DecodeError error;
  const BlockAllocator allocator{[](uint32_t size, void*) { return std::malloc(size); },
                                 [](void* block, void*) { std::free(block); }, nullptr};
  const DecodeStatus status = DecodePicture(AsBytes(bytes), allocator, &decoded, &error);
  if (status == DecodeStatus::ok) {
    std::free(decoded.info);
    std::free(decoded.pixels);
    return {};
  }
  std::string detail(DescribeError(error, nullptr, 0) + 1, '\0');
  detail.resize(DescribeError(error, detail.data(), detail.size()));
  return std::string(StatusText(status)) + ": " + detail;
}

// Every sample ends with its top layer, so each shorter prefix is refused,
// with the decoder's own description of what is missing.
TEST_F(PluginTest, EveryTruncationOfTheSamplesFails) {
  for (const QString& path : FilesIn(QStringLiteral(SAMPLES_DIR))) {
    const QByteArray whole = ReadFile(path);
    for (QtSize length = 0; length < whole.size(); ++length) {
      QBuffer buffer;
      buffer.setData(whole.left(length));
      ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
      QImageReader reader(&buffer, "trn");
      warnings_.clear();
      const ReadOutcome outcome = ReadThrough(reader);
      const std::string reason = DecoderReason(buffer.data());
      ASSERT_FALSE(reason.empty()) << path.toStdString() << " decodes at " << length << " bytes";
      ASSERT_FALSE(outcome.ok) << path.toStdString() << " read at " << length << " bytes";
      ASSERT_EQ(outcome.image, Sentinel()) << length;
      ASSERT_TRUE(WarnedOnce(reason)) << path.toStdString() << " at " << length << " bytes";
    }
  }
}

// A PNG read as "trn", and pictures with nothing to show.
TEST_F(PluginTest, DataThatIsNoImageIsRefused) {
  QByteArray png;
  QBuffer pngBuffer(&png);
  ASSERT_TRUE(pngBuffer.open(QIODevice::WriteOnly) && Sentinel().save(&pngBuffer, "png"));
  const struct {
    const char* name;
    QByteArray bytes;
    const char* warning;
  } cases[] = {
      {"png", png, "does not start with the signature TRN"},
      {"no width", ToQt(tw::WritePicture({.width = 0, .height = 3})), "the picture has no pixels (0 x 3)"},
      {"no height", ToQt(tw::WritePicture({.width = 6, .height = 0})), "the picture has no pixels (6 x 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QBuffer buffer;
    buffer.setData(c.bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer, "trn");
    warnings_.clear();
    const ReadOutcome outcome = ReadThrough(reader);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.image, Sentinel());
    EXPECT_TRUE(WarnedOnce(c.warning));
  }
}

// --- Recognition, MIME type and size ---

TEST(Plugin, IsListedWithItsKeyAndMimeType) {
  EXPECT_TRUE(QImageReader::supportedImageFormats().contains("trn"));
  EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-tarnelia"));
  EXPECT_EQ(QImageReader::imageFormatsForMimeType("image/x-tarnelia"), QList<QByteArray>{"trn"});
}

TEST(Plugin, CanReadLooksAtTheSignatureOnly) {
  QByteArray png;
  QBuffer pngBuffer(&png);
  ASSERT_TRUE(pngBuffer.open(QIODevice::WriteOnly) && Sentinel().save(&pngBuffer, "png"));
  const QByteArray sample = ReadFile(QStringLiteral(SAMPLES_DIR "/rings.trn"));
  const struct {
    const char* name;
    QByteArray bytes;
    bool readable;
  } cases[] = {
      {"empty", QByteArray(), false},
      {"T", QByteArray("T"), false},
      {"TR", QByteArray("TR"), false},
      {"TRX and more", QByteArray("TRX") + sample.mid(3), false},
      {"lower-case trn", QByteArray("trn") + sample.mid(3), false},
      {"png", png, false},
      {"the signature alone", QByteArray("TRN"), true},
      {"a sample", sample, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QBuffer buffer;
    buffer.setData(c.bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QImageReader named(&buffer, "trn");
    EXPECT_EQ(named.canRead(), c.readable);
    EXPECT_EQ(buffer.pos(), 0);
    // Found from the contents alone among every format Qt reads.
    QImageReader unnamed(&buffer);
    EXPECT_EQ(unnamed.canRead() && unnamed.format() == "trn", c.readable);
    EXPECT_EQ(buffer.pos(), 0);
  }
}

// canRead and the size on a pipe consume nothing: the read still gets the whole picture.
TEST(Plugin, SizeComesFromTheHeaderAlone) {
  const Generated picture{"size", 300, 200, true, 1};
  const QByteArray bytes = ToQt(Write(picture));
  ASSERT_GT(bytes.size(), 60000);
  CountingBuffer buffer(bytes);
  PipeDevice pipe(bytes, 7);
  for (QIODevice* device : std::initializer_list<QIODevice*>{&buffer, &pipe}) {
    SCOPED_TRACE(device == &pipe ? "pipe" : "buffer");
    // Unbuffered, so that the counts are what the handler asked for.
    ASSERT_TRUE(device->open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    const auto furthest = [&] { return device == &pipe ? pipe.furthest() : buffer.furthest(); };
    QImageReader reader(device);
    ASSERT_TRUE(reader.canRead());
    EXPECT_LE(furthest(), static_cast<qint64>(sizeof kPictureMagic));
    EXPECT_EQ(reader.size(), QSize(300, 200));
    EXPECT_EQ(reader.imageFormat(), QImage::Format_Indexed8);
    EXPECT_LE(furthest(), static_cast<qint64>(kPictureHeaderSize));
    const QImage image = reader.read();
    EXPECT_EQ(image.size(), QSize(300, 200));
    EXPECT_EQ(furthest(), bytes.size());
  }
}

TEST(Plugin, NoSizeWithoutAWholeHeader) {
  const QByteArray sample = ReadFile(QStringLiteral(SAMPLES_DIR "/rings.trn"));
  for (const QByteArray& bytes : {sample.left(static_cast<QtSize>(kPictureHeaderSize) - 1), QByteArray("PNG") + sample.mid(3)}) {
    QBuffer buffer;
    buffer.setData(bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer, "trn");
    EXPECT_EQ(reader.size(), QSize()) << bytes.size();
  }
}

// A few megabytes of run tokens claiming a 716 MB picture, read with the
// address space limited to 128 MiB more than the process has: the picture
// is refused before its pixel block is decoded (by Qt 6's allocation limit,
// or by the image that Qt 5 cannot make), never as the decoder's failed
// allocation. Exits 0 when the read fails, and prints the warnings.
#if !defined(__SANITIZE_ADDRESS__)
[[noreturn]] void ReadWithLimitedAddressSpace(const QByteArray& bytes, const std::vector<std::string>& warnings) {
  std::ifstream statm("/proc/self/statm");
  unsigned long long pages = 0;
  statm >> pages;
  const rlim_t limit = pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + (128ull << 20);
  const rlimit addressSpace{limit, limit};
  setrlimit(RLIMIT_AS, &addressSpace);
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "trn");
  QImage image;
  const bool read = reader.read(&image);
  for (const std::string& warning : warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  std::exit(read ? 1 : 0);
}
#endif

TEST_F(PluginTest, APictureTooLargeForAnImageIsRefusedBeforeDecoding) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves its shadow memory beyond any address-space limit";
#else
  constexpr uint32_t kWidth = 715827884;
  tw::LayerDraft layer;
  layer.pixelEncoding = tw::PixelEncoding::runLength;
  ByteVector runs;
  for (uint64_t pixels = 0; pixels < kWidth; pixels += 255) runs.insert(runs.end(), {7, 7, 255});
  layer.encodedPixels = std::move(runs);
  tw::PictureDraft draft{.width = kWidth, .height = 1};
  draft.layers.push_back(std::move(layer));
  const QByteArray bytes = ToQt(tw::WritePicture(draft));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  const char* refusal = "exceeds the allocation limit";
#else
  const char* refusal = "no memory for a 715827884 x 1 image";
#endif
  EXPECT_EXIT(ReadWithLimitedAddressSpace(bytes, warnings_), ::testing::ExitedWithCode(0), refusal);
#endif
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
// Qt 6 programs cap one image's memory (in MB, counting 32 bits a pixel; 0 is
// no cap). A picture above the cap is refused before its data is read; at or
// below it, it is read.
TEST_F(PluginTest, AllocationLimitIsHonouredBeforeTheDataIsRead) {
  const struct {
    uint32_t width;
    uint32_t height;
    int limitMegabytes;
    bool readable;
  } cases[] = {
      {1024, 1024, 4, true},  // exactly 4 MB
      {1025, 1024, 4, false},
      {1024, 1025, 4, false},
      {1025, 1024, 5, true},
      {1025, 1024, 0, true},
  };
  const int previous = QImageReader::allocationLimit();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " under " +
                 std::to_string(c.limitMegabytes) + " MB");
    tw::PictureDraft draft{.width = c.width, .height = c.height};
    draft.layers.push_back({.pixels = ByteVector(static_cast<size_t>(tw::PlaneSize(c.width, c.height)), 4),
                            .pixelEncoding = tw::PixelEncoding::runLength});
    const QByteArray bytes = ToQt(tw::WritePicture(draft));
    CountingBuffer buffer(bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QImageReader::setAllocationLimit(c.limitMegabytes);
    QImageReader reader(&buffer, "trn");
    warnings_.clear();
    const ReadOutcome outcome = ReadThrough(reader);
    QImageReader::setAllocationLimit(previous);
    EXPECT_EQ(outcome.ok, c.readable) << Joined(warnings_);
    if (c.readable) {
      EXPECT_EQ(outcome.image.size(), QSize(static_cast<int>(c.width), static_cast<int>(c.height)));
      EXPECT_EQ(outcome.image.pixelIndex(static_cast<int>(c.width) - 1, 0), 4);
      continue;
    }
    EXPECT_EQ(outcome.image, Sentinel());
    EXPECT_LE(buffer.furthest(), static_cast<qint64>(kPictureHeaderSize));
    EXPECT_TRUE(WarnedOnce("exceeds the allocation limit of " + std::to_string(c.limitMegabytes) + " MB"));
  }
}

// A device that has only part of the header at the peek (a socket whose next
// bytes are on their way) still has the limit checked before decoding.
TEST_F(PluginTest, AllocationLimitHoldsForAHeaderThatArrivesLate) {
  const int previous = QImageReader::allocationLimit();
  QImageReader::setAllocationLimit(4);
  for (const uint32_t width : {1024u, 1025u}) {
    SCOPED_TRACE(width);
    tw::PictureDraft draft{.width = width, .height = 1024};
    draft.layers.push_back({.pixels = ByteVector(static_cast<size_t>(tw::PlaneSize(width, 1024)), 4),
                            .pixelEncoding = tw::PixelEncoding::runLength});
    PipeDevice socket(ToQt(tw::WritePicture(draft)), 7, 7);
    ASSERT_TRUE(socket.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QImageReader reader(&socket, "trn");
    warnings_.clear();
    const ReadOutcome outcome = ReadThrough(reader);
    EXPECT_EQ(outcome.ok, width == 1024) << Joined(warnings_);
    if (!outcome.ok) {
      EXPECT_TRUE(WarnedOnce("exceeds the allocation limit of 4 MB"));
    }
  }
  QImageReader::setAllocationLimit(previous);
}
#endif

}  // namespace
}  // namespace zidiz::testing
