// The plug-in Qt finds in its imageformats directory: the key "trn" and the
// MIME type image/x-tarnelia (trn.json), and a handler for each device.
#include <QImageIOPlugin>

#include "qt-plugin/trn_handler.h"

namespace zidiz {

class TrnPlugin final : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "trn.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
    if (format == "trn") return CanRead;
    // Another format was asked for, or Qt asks what the plug-in does at all.
    if (!format.isEmpty() || device == nullptr || !device->isOpen() || !device->isReadable()) return {};
    return TrnHandler::canRead(device) ? CanRead : Capabilities();
  }

  QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
    auto* handler = new TrnHandler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("trn") : format);
    return handler;
  }
};

}  // namespace zidiz

#include "trn_plugin.moc"
