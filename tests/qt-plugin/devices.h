// Devices the plug-in tests read pictures through: a pipe-like sequential
// device and a random-access buffer, both telling how far into the data
// anything has been read.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QIODevice>

namespace zidiz::testing {

// Sequential like a pipe: at most `chunk` bytes per read, no seeking back.
// With `stallAt`, one read there gives nothing, as a socket does whose next
// bytes are still on their way.
class PipeDevice final : public QIODevice {
 public:
  PipeDevice(QByteArray data, qint64 chunk, qint64 stallAt = -1)
      : data_(std::move(data)), chunk_(chunk), stallAt_(stallAt) {}
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override { return QIODevice::bytesAvailable() + data_.size() - handedOut_; }
  // Everything it has handed out, peeks included.
  qint64 furthest() const { return handedOut_; }

 protected:
  qint64 readData(char* out, qint64 max) override;
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QByteArray data_;
  qint64 chunk_;
  qint64 stallAt_;
  qint64 handedOut_ = 0;
};

class CountingBuffer final : public QBuffer {
 public:
  explicit CountingBuffer(const QByteArray& data) { setData(data); }
  // One past the furthest byte read; a peek that seeks back still counts.
  qint64 furthest() const { return furthest_; }

 protected:
  qint64 readData(char* out, qint64 max) override;

 private:
  qint64 furthest_ = 0;
};

}  // namespace zidiz::testing
