// Fuzz target: any bytes read as an image through QImageReader over a
// QBuffer, as a Qt program reads one, by the Qt plug-in's handler. The plug-in
// is linked in as a static plug-in, which Qt finds by its key as it finds the
// installed one. canRead is the signature; the size is the header's; a read
// succeeds exactly when the decoder decodes the bytes into a picture with
// pixels that fits the allocation limit, and then holds the decoder's pixels
// top row first and its colour table. A failed read leaves a null image. Both
// decode with the set of plane kernels the input picks (fuzz/harness.h).
#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QtPlugin>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decoder/picture.h"
#include "fuzz/harness.h"

Q_IMPORT_PLUGIN(TrnPlugin)

namespace {

using namespace zidiz;

// A few header bytes can claim gigabytes; a lower cap than a program's keeps
// each run short, and pictures above it test the refusal.
constexpr int kAllocationLimitMegabytes = 16;

void IgnoreMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

bool Prepare() {
  // Only the linked-in plug-in: none of the installed ones, unwatched and slow.
  QCoreApplication::setLibraryPaths({});
  QImageReader::setAllocationLimit(kAllocationLimitMegabytes);
  // A warning for every broken input would bury libFuzzer's own output.
  qInstallMessageHandler(IgnoreMessage);
  return true;
}

void* Allocate(uint32_t size, void*) { return std::malloc(size); }
void Release(void* block, void*) { std::free(block); }

// The image the handler must give for `input`, null where it must fail.
QImage Expected(Bytes input) {
  if (!HasPictureMagic(input) || input.size() < kPictureHeaderSize) return {};
  const PictureHeader header = ReadPictureHeader(input);
  PlaneGeometry geometry{};
  if (ComputePlaneGeometry(header.width, header.height, &geometry) &&
      uint64_t{header.width} * header.height * 4 > uint64_t{kAllocationLimitMegabytes} << 20) {
    return {};
  }
  DecodedPicture decoded{};
  if (DecodePicture(input, BlockAllocator{Allocate, Release, nullptr}, &decoded) != DecodeStatus::ok) return {};
  QImage image;
  if (decoded.geometry.width > 0 && decoded.geometry.height > 0) {
    const int width = static_cast<int>(decoded.geometry.width);
    const int height = static_cast<int>(decoded.geometry.height);
    image = QImage(width, height, QImage::Format_Indexed8);
    FUZZ_CHECK(!image.isNull() && size_t(image.bytesPerLine()) == decoded.geometry.stride);
    QVector<QRgb> colours;
    const uint8_t* quads = decoded.info + kBitmapHeaderSize;
    for (int k = 0; k < 256; ++k) colours.push_back(qRgb(quads[4 * k + 2], quads[4 * k + 1], quads[4 * k]));
    image.setColorTable(colours);
    for (int y = 0; y < height; ++y) {
      std::memcpy(image.scanLine(y), decoded.pixels + size_t{decoded.geometry.stride} * size_t(height - 1 - y),
                  decoded.geometry.stride);
    }
  }
  std::free(decoded.info);
  std::free(decoded.pixels);
  return image;
}

// Whole rows, the padding past the width included: the handler leaves no byte
// of the image unset (valgrind watches the replay).
bool SameImage(const QImage& actual, const QImage& expected) {
  if (actual.format() != QImage::Format_Indexed8 || actual.size() != expected.size() ||
      actual.bytesPerLine() != expected.bytesPerLine() || actual.colorTable() != expected.colorTable()) {
    return false;
  }
  for (int y = 0; y < expected.height(); ++y) {
    if (std::memcmp(actual.constScanLine(y), expected.constScanLine(y), size_t(expected.bytesPerLine())) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool prepared = Prepare();
  FUZZ_CHECK(prepared);
  fuzz::UseKernelsOf(data, size);
  const auto copy = fuzz::ExactCopy(data, size);
  const Bytes input(copy.get(), size);
  QBuffer buffer;
  buffer.setData(reinterpret_cast<const char*>(copy.get()), static_cast<int>(size));
  FUZZ_CHECK(buffer.open(QIODevice::ReadOnly));

  QImageReader reader(&buffer, "trn");
  reader.setAutoDetectImageFormat(false);
  FUZZ_CHECK(reader.canRead() == HasPictureMagic(input));
  FUZZ_CHECK(buffer.pos() == 0);

  uint32_t width = 0;
  uint32_t height = 0;
  const bool sized = HasPictureMagic(input) && QueryPictureSize(input, &width, &height) == DecodeStatus::ok &&
                     width <= INT_MAX && height <= INT_MAX;
  FUZZ_CHECK(reader.size() == (sized ? QSize(static_cast<int>(width), static_cast<int>(height)) : QSize()));

  const QImage image = reader.read();
  const QImage expected = Expected(input);
  FUZZ_CHECK(image.isNull() == expected.isNull());
  FUZZ_CHECK(image.isNull() || SameImage(image, expected));
  return 0;
}
