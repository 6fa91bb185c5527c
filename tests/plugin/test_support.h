// Files, memory images and pictures for the plug-in tests.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zidiz::plugin_tests {

using ByteVector = std::vector<uint8_t>;

// A drive that the wine session sets up to report itself as a network drive
// (see cmake/WineTests.cmake), for files the module must not map.
inline constexpr char kNetworkDrive[] = "N:\\";

// A file of this test run's own, deleted when the object goes; in the working
// directory, or in `directory` (ending in a backslash).
class TempFile {
 public:
  explicit TempFile(const ByteVector& bytes, const std::string& directory = "");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const char* Path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// A file name in the test run's directory that no file has.
std::string MissingFilePath();

// True when nobody holds the file open: an exclusive open succeeds.
bool FileIsFree(const char* path);

// A file of `holeSize` zero bytes that the platform does not store, then
// `tail`: a size or an offset beyond 32 bits at the cost of a few KB.
class SparseFile {
 public:
  SparseFile(uint64_t holeSize, const ByteVector& tail);
  ~SparseFile();
  SparseFile(const SparseFile&) = delete;
  SparseFile& operator=(const SparseFile&) = delete;

  bool Made() const { return made_; }
  const char* Path() const { return path_.c_str(); }

 private:
  std::string path_;
  bool made_ = false;
};

// A 32-bit process can never hold a block of 3.5 GB or more; a 64-bit one
// may well get one. Tests that need such a request to fail are for the
// 32-bit module only.
constexpr bool kHugeBlocksFail = sizeof(void*) == 4;

// Bytes laid out so that the last one ends a readable page and the next page
// is inaccessible: a read past the end faults at once.
class GuardedImage {
 public:
  explicit GuardedImage(const ByteVector& bytes);
  ~GuardedImage();
  GuardedImage(const GuardedImage&) = delete;
  GuardedImage& operator=(const GuardedImage&) = delete;

  const uint8_t* Data() const { return data_; }
  LONG_PTR Size() const { return size_; }

 private:
  void* region_ = nullptr;
  const uint8_t* data_ = nullptr;
  LONG_PTR size_ = 0;
};

// Bytes of private memory committed in this process, summed over the address
// space: blocks big enough for the heaps to take straight from the system show
// up here as soon as they are allocated and vanish when freed.
uint64_t CommittedPrivateBytes();

// Bytes of file views mapped in this process, over its whole address space.
uint64_t MappedViewBytes();

// The handles this process holds. Wine answers 0 to GetProcessHandleCount, so
// they are counted by asking for each handle value's flags.
uint32_t OpenHandleCount();

// Two returned blocks, copied out and released with LocalFree as a host does.
struct ReturnedBitmap {
  ByteVector info;
  ByteVector pixels;
  bool freed = false;  // both LocalFree calls succeeded
};
ReturnedBitmap TakeBlocks(HLOCAL info, HLOCAL pixels);

// Pictures, written with the project's picture writer.
// 5 x 2, a global colour table, one raw layer holding 1 to 16 in stored order.
ByteVector SimplePicture();
// 13 x 7, a global colour table, a run-length base layer and two layers above
// it (keys, tones, a packed and a raw mask, a layer colour table). The last
// layer's run-length plane ends the picture with a single pixel.
ByteVector LayeredPicture();
// A picture of its own for each seed: size, colours, key and tone all differ.
ByteVector VariedPicture(uint32_t seed);
// A layerless picture whose pixel block would need nearly 4 GB.
ByteVector HugeLayerlessPicture();

// `picture` behind `offset` bytes of filler.
ByteVector AtOffset(const ByteVector& picture, size_t offset, uint8_t filler = 0x55);

}  // namespace zidiz::plugin_tests
