// The Qt image-format handler of Tarnelia pictures: the whole device through
// the portable decoder into an 8-bit indexed QImage. One source for Qt 5 and Qt 6.
#pragma once

#include <QByteArray>
#include <QImageIOHandler>

class QIODevice;

namespace zidiz {

class TrnHandler final : public QImageIOHandler {
 public:
  bool canRead() const override;
  // Indexed8, top row first, as wide as the picture; the colour table, or the
  // grey ramp of a picture without one. Broken data leaves `image` as it was.
  bool read(QImage* image) override;
  // Size (from the header alone) and ImageFormat.
  QVariant option(ImageOption option) const override;
  bool supportsOption(ImageOption option) const override;

  // True when the device's next bytes are the signature; consumes nothing.
  static bool canRead(QIODevice* device);
};

}  // namespace zidiz
