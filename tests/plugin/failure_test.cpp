// The failures a user is told of: each shows one error box, captioned with
// the entry point, and returns 1 with the host's out-parameters untouched.
// Also: nothing a call allocates outlives it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/plugin/calls.h"
#include "tests/plugin/test_support.h"
#include "tools/trnwrite/trnwrite.h"

namespace zidiz::plugin_tests {
namespace {

TEST(BoxedFailures, MissingFile) {
  const std::string missing = MissingFilePath();
  ExpectBoxedPictureFailure(missing.c_str(), 0, "CreateFile Error");
  ExpectBoxedInfoFailure(missing.c_str(), 0, "CreateFile Error");
  ExpectBoxedPictureFailure(missing.c_str(), 512, "CreateFile Error");
}

TEST(BoxedFailures, FileHeldOpenElsewhere) {
  const TempFile file(SimplePicture());
  // Even an open that shares everything keeps out the plug-in's exclusive one.
  const HANDLE held = CreateFileA(file.Path(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ExpectBoxedPictureFailure(file.Path(), 0, "CreateFile Error");
  ExpectBoxedInfoFailure(file.Path(), 0, "CreateFile Error");
  CloseHandle(held);
  EXPECT_EQ(CallGetPicture(file.Path(), 0, kFileSource).result, 0);
  EXPECT_EQ(CallGetPictureInfo(file.Path(), 0, kFileSource).result, 0);
}

TEST(BoxedFailures, OffsetPastTheEnd) {
  const TempFile file(SimplePicture());
  const auto size = static_cast<LONG_PTR>(SimplePicture().size());
  // Nothing is left to copy: "malloc Error". A negative offset lies before
  // the file's start, which is past the end of anything read from 0 on.
  for (const LONG_PTR offset : {size + 1, size + 4096, LONG_PTR{0x7FFFFFFF}, LONG_PTR{-1}, LONG_PTR{-4096}}) {
    SCOPED_TRACE(offset);
    ExpectBoxedPictureFailure(file.Path(), offset, "malloc Error");
    // The header query finds no header there: "not a picture", no box.
    const InfoCall info = CallGetPictureInfo(file.Path(), offset, kFileSource);
    EXPECT_EQ(info.result, 2);
    EXPECT_TRUE(info.boxes.empty());
    EXPECT_EQ(info.record, ByteVector(kRecordBuffer, kRecordSentinel));
    EXPECT_TRUE(FileIsFree(file.Path()));
  }
}

TEST(BoxedFailures, FileTooBigToCopy) {
  if (!kHugeBlocksFail) GTEST_SKIP() << "a 64-bit process may well copy such a file";
  // 3.5 GB cannot be allocated in a 32-bit process. 4 GB and 4 KB has no
  // 32-bit size: its low half alone would be a small file.
  for (const uint64_t size : {uint64_t{0xE0000000}, (uint64_t{1} << 32) + 4096}) {
    SCOPED_TRACE(size);
    const SparseFile file(size, {});
    ASSERT_TRUE(file.Made()) << "cannot make a sparse file here";
    ExpectBoxedPictureFailure(file.Path(), 0, "malloc Error");
    EXPECT_TRUE(FileIsFree(file.Path()));
  }
}

// A named pipe whose server accepts one client and then goes away, so the
// client's reads fail.
class VanishingPipe {
 public:
  VanishingPipe() : name_("\\\\.\\pipe\\zidiz-plugin-tests-" + std::to_string(GetCurrentProcessId())) {
    server_ = CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                               nullptr);
    if (server_ == INVALID_HANDLE_VALUE) return;
    thread_ = std::thread([this] {
      ConnectNamedPipe(server_, nullptr);
      connected_ = true;
      CloseHandle(server_);
    });
  }
  ~VanishingPipe() {
    if (!thread_.joinable()) return;
    // Nobody came: connect ourselves so the server lets go.
    if (!connected_) {
      const HANDLE client = CreateFileA(Path(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    }
    thread_.join();
  }
  VanishingPipe(const VanishingPipe&) = delete;
  VanishingPipe& operator=(const VanishingPipe&) = delete;

  bool Made() const { return server_ != INVALID_HANDLE_VALUE; }
  const char* Path() const { return name_.c_str(); }

 private:
  std::string name_;
  HANDLE server_ = INVALID_HANDLE_VALUE;
  std::atomic<bool> connected_{false};
  std::thread thread_;
};

TEST(BoxedFailures, ReadFails) {
  const VanishingPipe pipe;
  ASSERT_TRUE(pipe.Made());
  ExpectBoxedInfoFailure(pipe.Path(), 0, "ReadFile Error");
}

TEST(BoxedFailures, SizeUnknown) {
  {
    // Whether this platform can tell a pipe's size at all.
    const VanishingPipe probe;
    ASSERT_TRUE(probe.Made());
    const HANDLE client = CreateFileA(probe.Path(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    DWORD high = 0;
    const bool sized = GetFileSize(client, &high) != INVALID_FILE_SIZE || GetLastError() == NO_ERROR;
    CloseHandle(client);
    if (sized) GTEST_SKIP() << "this platform reports a size for pipes";
  }
  const VanishingPipe pipe;
  ExpectBoxedPictureFailure(pipe.Path(), 0, "GetFileSize Error");
}

// A picture of 2 MB a layer: every copy of it, and its pixel block, is big
// enough for the heap to take from the system directly, so one left behind
// shows in the committed memory of the process.
ByteVector BigPicture(size_t layers) {
  trnwrite::PictureDraft picture{.width = 2048, .height = 1024};
  for (size_t k = 0; k < layers; ++k) picture.layers.push_back({.pixels = ByteVector(2048 * 1024, 77)});
  return trnwrite::WritePicture(picture);
}

uint64_t ProcessHeapBusyBytes() {
  const HANDLE heap = GetProcessHeap();
  uint64_t busy = 0;
  HeapLock(heap);
  PROCESS_HEAP_ENTRY entry{};
  while (HeapWalk(heap, &entry)) {
    if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) busy += entry.cbData;
  }
  HeapUnlock(heap);
  return busy;
}

// The measure of mapped views must see one come and go, or it proves nothing.
TEST(Resources, MappedViewsAreSeen) {
  const TempFile file(BigPicture(1));
  const HANDLE handle = CreateFileA(file.Path(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  const HANDLE mapping = CreateFileMappingA(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  const uint64_t before = MappedViewBytes();
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  EXPECT_GE(MappedViewBytes(), before + (2 << 20));
  UnmapViewOfFile(view);
  EXPECT_EQ(MappedViewBytes(), before);
  CloseHandle(mapping);
  CloseHandle(handle);
}

TEST(Resources, NothingStaysAllocated) {
  const ByteVector big = BigPicture(1);
  const TempFile whole(big);
  // Copied rather than mapped.
  const TempFile remote(big, kNetworkDrive);
  const TempFile truncated(ByteVector(big.begin(), big.end() - 1));
  // Fails in the second layer, after both blocks were allocated.
  const ByteVector twoLayers = BigPicture(2);
  const TempFile upperCut(ByteVector(twoLayers.begin(), twoLayers.end() - 1));
  trnwrite::PictureDraft huge{.width = 65536, .height = 65535};
  huge.trailer.assign(2 << 20, 0);
  const TempFile hugeFile(trnwrite::WritePicture(huge));
  const ByteVector hugeImage = HugeLayerlessPicture();

  const auto round = [&] {
    int failures = 0;
    // Success: the copy is freed; the two blocks are the host's, freed by TakeBlocks.
    failures += CallGetPicture(whole.Path(), 0, kFileSource).bitmap.freed ? 0 : 1;
    failures += CallGetPicture(remote.Path(), 0, kFileSource).bitmap.freed ? 0 : 1;
    failures += CallGetPicture(truncated.Path(), 0, kFileSource).result == 3 ? 0 : 1;
    failures += CallGetPicture(upperCut.Path(), 0, kFileSource).result == 3 ? 0 : 1;
    if (kHugeBlocksFail) {
      // The info block is allocated, the pixel block refused.
      failures += CallGetPicture(hugeFile.Path(), 0, kFileSource).result == 4 ? 0 : 1;
      failures += CallGetPicture(MemoryArgument(hugeImage.data()), static_cast<LONG_PTR>(hugeImage.size()),
                                 kMemorySource).result == 4 ? 0 : 1;
    }
    return failures;
  };
  EXPECT_EQ(round(), 0);  // warms up whatever the heaps keep
  const uint64_t committed = CommittedPrivateBytes();
  const uint64_t heapBusy = ProcessHeapBusyBytes();
  const uint64_t mapped = MappedViewBytes();
  constexpr int kRounds = 40;
  int failures = 0;
  for (int k = 0; k < kRounds; ++k) failures += round();
  EXPECT_EQ(failures, 0);
  // A copy or a view of the file kept per call would be 2 MB or more a call;
  // so would a pixel block kept by a failed decode; an info block kept per
  // failed decode 1068 bytes or more a round.
  const int64_t grown = static_cast<int64_t>(CommittedPrivateBytes()) - static_cast<int64_t>(committed);
  EXPECT_LT(grown, 2 << 20) << "committed memory grew by " << grown << " bytes";
  const int64_t heapGrown = static_cast<int64_t>(ProcessHeapBusyBytes()) - static_cast<int64_t>(heapBusy);
  EXPECT_LT(heapGrown, kRounds * 1068) << "the process heap grew by " << heapGrown << " bytes";
  const int64_t mappedGrown = static_cast<int64_t>(MappedViewBytes()) - static_cast<int64_t>(mapped);
  EXPECT_LT(mappedGrown, 2 << 20) << "mapped views grew by " << mappedGrown << " bytes";
  EXPECT_TRUE(FileIsFree(whole.Path()));
  EXPECT_TRUE(FileIsFree(remote.Path()));
  EXPECT_TRUE(FileIsFree(truncated.Path()));
  EXPECT_TRUE(FileIsFree(upperCut.Path()));
  EXPECT_TRUE(FileIsFree(hugeFile.Path()));
}

}  // namespace
}  // namespace zidiz::plugin_tests
