#include "qt-plugin/trn_handler.h"

#include <QFileDevice>
#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "decoder/host_view.h"
#include "decoder/picture.h"

namespace zidiz {
namespace {

Bytes AsBytes(const QByteArray& bytes) {
  return Bytes(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
}

// Up to `count` bytes from the device's position, left unread. A pipe hands
// over what it has at each read, so one peek can stop short of what is there;
// a transaction gathers several reads and gives them back.
QByteArray PeekHead(QIODevice* device, qint64 count) {
  if (device == nullptr || !device->isReadable()) return {};
  if (device->isTransactionStarted()) return device->peek(count);
  device->startTransaction();
  QByteArray head;
  while (head.size() < count) {
    const QByteArray chunk = device->read(count - head.size());
    if (chunk.isEmpty()) break;
    head += chunk;
  }
  device->rollbackTransaction();
  return head;
}

// Names the file in warnings where there is one.
void Warn(QIODevice* device, const std::string& what) {
  const auto* file = qobject_cast<const QFileDevice*>(device);
  const QString source = file != nullptr ? file->fileName() : QStringLiteral("data");
  qWarning("zidiz: cannot read %s as a Tarnelia picture: %s", qPrintable(source), what.c_str());
}

// The reason, when a QImage cannot hold the picture `head` describes, or
// empty. Decided on the header alone, before the data is read, so that a few
// bytes claiming gigabytes are refused before anything large is allocated.
// Data shorter than a header, and sizes beyond 32 bits, are the decoder's to
// describe; neither allocates.
std::string RefusalBeforeReading(Bytes head) {
  PlaneGeometry geometry{};
  if (head.size() < kPictureHeaderSize) return {};
  const PictureHeader header = ReadPictureHeader(head);
  if (!ComputePlaneGeometry(header.width, header.height, &geometry)) return {};
  const std::string size = std::to_string(header.width) + " x " + std::to_string(header.height);
  if (header.width > INT_MAX || header.height > INT_MAX) return "a " + size + " picture is larger than a Qt image can be";
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  // Qt's own test (QImageIOHandler::allocateImage, again before the QImage),
  // which counts at least 32 bits a pixel: programs convert for the screen.
  const int limitMegabytes = QImageReader::allocationLimit();
  const uint64_t countedBytes = uint64_t{header.width} * header.height * 4;
  if (limitMegabytes > 0 && countedBytes > uint64_t(limitMegabytes) << 20) {
    return "a " + size + " picture exceeds the allocation limit of " + std::to_string(limitMegabytes) +
           " MB (QImageReader::setAllocationLimit)";
  }
#endif
  return {};
}

// True, with a warning, when the picture `head` describes is refused.
bool RefusedBeforeReading(QIODevice* device, Bytes head) {
  const std::string refusal = RefusalBeforeReading(head);
  if (refusal.empty()) return false;
  Warn(device, refusal);
  return true;
}

bool AllocateImage(QSize size, QImage* image) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  return QImageIOHandler::allocateImage(size, QImage::Format_Indexed8, image);
#else
  *image = QImage(size, QImage::Format_Indexed8);
  return !image->isNull();
#endif
}

// The picture's colours as opaque Qt colours.
QVector<QRgb> ColourTable(const HostPicture& picture) {
  const RgbColours rgb = picture.Rgb();
  QVector<QRgb> colours;
  colours.reserve(256);
  for (size_t k = 0; k < 256; ++k) colours.push_back(qRgb(rgb[3 * k], rgb[3 * k + 1], rgb[3 * k + 2]));
  return colours;
}

}  // namespace

bool TrnHandler::canRead(QIODevice* device) {
  return HasPictureMagic(AsBytes(PeekHead(device, sizeof kPictureMagic)));
}

bool TrnHandler::canRead() const {
  if (!canRead(device())) return false;
  setFormat("trn");
  return true;
}

bool TrnHandler::read(QImage* image) {
  QIODevice* in = device();
  const QByteArray head = PeekHead(in, kPictureHeaderSize);
  if (!HasPictureMagic(AsBytes(head))) {
    Warn(in, "it does not start with the signature TRN");
    return false;
  }
  // Checked again before decoding: a device that had less to give at the
  // peek may have handed over the header since.
  if (RefusedBeforeReading(in, AsBytes(head))) return false;
  const QByteArray data = in->readAll();
  if (RefusedBeforeReading(in, AsBytes(data))) return false;

  HostPicture decoded;
  std::string failure;
  if (decoded.Decode(AsBytes(data), &failure) != DecodeStatus::ok) {
    Warn(in, failure);
    return false;
  }
  const PlaneGeometry& geometry = decoded.geometry();
  if (geometry.width == 0 || geometry.height == 0) {
    Warn(in, "the picture has no pixels (" + std::to_string(geometry.width) + " x " +
                 std::to_string(geometry.height) + ")");
    return false;
  }

  QImage result;
  const QSize size(static_cast<int>(geometry.width), static_cast<int>(geometry.height));
  if (!AllocateImage(size, &result)) {
    Warn(in, "no memory for a " + std::to_string(geometry.width) + " x " + std::to_string(geometry.height) +
                 " image");
    return false;
  }
  result.setColorTable(ColourTable(decoded));
  // A row of an Indexed8 image is the stride, so its padding gets the
  // decoder's zero filler and no byte stays unset.
  const size_t rowBytes = std::min<size_t>(geometry.stride, static_cast<size_t>(result.bytesPerLine()));
  for (uint32_t y = 0; y < geometry.height; ++y) {
    std::memcpy(result.scanLine(static_cast<int>(y)), decoded.Row(y), rowBytes);
  }
  *image = result;
  return true;
}

QVariant TrnHandler::option(ImageOption option) const {
  if (option == ImageFormat) return QImage::Format_Indexed8;
  if (option != Size) return {};
  const QByteArray head = PeekHead(device(), kPictureHeaderSize);
  uint32_t width = 0;
  uint32_t height = 0;
  if (!HasPictureMagic(AsBytes(head)) || QueryPictureSize(AsBytes(head), &width, &height) != DecodeStatus::ok ||
      width > INT_MAX || height > INT_MAX) {
    return {};
  }
  return QSize(static_cast<int>(width), static_cast<int>(height));
}

bool TrnHandler::supportsOption(ImageOption option) const { return option == Size || option == ImageFormat; }

}  // namespace zidiz
