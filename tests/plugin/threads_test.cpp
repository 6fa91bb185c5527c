// Several threads calling the entry points at once get what one thread alone
// gets: no call leans on state another call touches.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/plugin/plugin_host.h"
#include "tests/plugin/test_support.h"

namespace zidiz::plugin_tests {
namespace {

struct Bitmap {
  int result = -99;
  ByteVector info;
  ByteVector pixels;
  bool operator==(const Bitmap&) const = default;
};

// Straight calls, without the message box watch: none may appear here.
Bitmap Decode(LPCSTR source, LONG_PTR offsetOrLength, UINT flag) {
  Bitmap bitmap;
  HLOCAL info = nullptr;
  HLOCAL pixels = nullptr;
  bitmap.result = Plugin().getPicture(source, offsetOrLength, flag, &info, &pixels, nullptr, 0);
  if (bitmap.result == 0) {
    const ReturnedBitmap taken = TakeBlocks(info, pixels);
    bitmap.info = taken.info;
    bitmap.pixels = taken.pixels;
  }
  return bitmap;
}

ByteVector Record(LPCSTR source, LONG_PTR offsetOrLength, UINT flag) {
  ByteVector record(32, 0xCD);
  record[31] = static_cast<uint8_t>(Plugin().getPictureInfo(source, offsetOrLength, flag, record.data()));
  return record;
}

// What one thread works on, and the answers it must get.
struct Work {
  ByteVector picture;
  std::unique_ptr<TempFile> file;  // the picture at offset 512
  Bitmap bitmap;
  ByteVector record;
};

TEST(Threads, DecodeAtOnceAsAlone) {
  constexpr uint32_t kThreads = 8;
  constexpr int kRounds = 40;
  // A picture per thread, so that state one call left for another would
  // show as another thread's picture. One file per thread too: the plug-in
  // opens files exclusively.
  std::vector<Work> work(kThreads);
  for (uint32_t t = 0; t < kThreads; ++t) {
    Work& w = work[t];
    w.picture = VariedPicture(t);
    w.file = std::make_unique<TempFile>(AtOffset(w.picture, 512));
    w.bitmap = Decode(MemoryArgument(w.picture.data()), static_cast<LONG_PTR>(w.picture.size()), kMemorySource);
    w.record = Record(MemoryArgument(w.picture.data()), static_cast<LONG_PTR>(w.picture.size()), kMemorySource);
    ASSERT_EQ(w.bitmap.result, 0);
    ASSERT_EQ(Decode(w.file->Path(), 512, kFileSource), w.bitmap);
    ASSERT_EQ(Record(w.file->Path(), 512, kFileSource), w.record);
  }

  std::atomic<int> mismatches{0};
  std::atomic<int> calls{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Work& w = work[t];
      const LPCSTR image = MemoryArgument(w.picture.data());
      const auto size = static_cast<LONG_PTR>(w.picture.size());
      while (!go) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        int wrong = 0;
        wrong += Decode(image, size, kMemorySource) == w.bitmap ? 0 : 1;
        wrong += Decode(w.file->Path(), 512, kFileSource) == w.bitmap ? 0 : 1;
        wrong += Record(image, size, kMemorySource) == w.record ? 0 : 1;
        wrong += Record(w.file->Path(), 512, kFileSource) == w.record ? 0 : 1;
        wrong += Plugin().isSupported(w.file->Path(), SourceValue(w.picture.data())) == 1 ? 0 : 1;
        mismatches += wrong;
        calls += 5;
      }
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(calls, static_cast<int>(kThreads) * kRounds * 5);
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace zidiz::plugin_tests
