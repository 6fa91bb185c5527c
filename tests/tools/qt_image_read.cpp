// Reads one image through Qt 5's QImageReader, with whatever image plug-ins
// the system has, and writes what it got for the tests to compare: a line
// "FORMAT WIDTH HEIGHT" on stdout and the pixels as RGBA bytes, top row first.
// Usage: zidiz_qt_image_read IMAGE OUT.rgba
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: zidiz_qt_image_read IMAGE OUT.rgba\n");
    return 2;
  }
  QImageReader reader(QString::fromLocal8Bit(argv[1]));
  const QImage image = reader.read();
  if (image.isNull()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(reader.errorString()));
    return 1;
  }
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  QFile out(QString::fromLocal8Bit(argv[2]));
  if (!out.open(QIODevice::WriteOnly)) return 1;
  for (int y = 0; y < rgba.height(); ++y) {
    const qint64 rowBytes = qint64{rgba.width()} * 4;
    if (out.write(reinterpret_cast<const char*>(rgba.constScanLine(y)), rowBytes) != rowBytes) return 1;
  }
  std::printf("%s %d %d\n", reader.format().constData(), rgba.width(), rgba.height());
  return 0;
}
