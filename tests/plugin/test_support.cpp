/*
 * Makes the files, guarded memory and pictures that the tests feed to the module, and measures
 * what the process holds. Files and regions belong to objects that create them in the constructor
 * and remove them in the destructor, and all file names come from one counter. The measuring
 * functions only take a snapshot, so a caller compares a value from before some calls with one
 * from after. The pictures are built as drafts with pixel patterns computed from the index, so
 * every run gives the same bytes.
 */
#include "tests/plugin/test_support.h"

#include <atomic>
#include <stdexcept>

#include "tools/trnwrite/trnwrite.h"

namespace zidiz::plugin_tests {
namespace {

// The files of one run go to the working directory, named by process so
// that runs side by side do not meet.
std::string NewFilePath(const char* kind) {
  // One counter serves every kind of name and is atomic, so threads that ask at the same moment
  // still get different numbers.
  static std::atomic<unsigned> counter{0};
  return "plugin-test-" + std::to_string(GetCurrentProcessId()) + "-" + kind + "-" + std::to_string(++counter) +
         ".trn";
}

}  // namespace

TempFile::TempFile(const ByteVector& bytes, const std::string& directory) : path_(directory + NewFilePath("file")) {
  const HANDLE file = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
  // The constructor throws here, so a test never goes on with a path that has no file behind it.
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path_);
  DWORD written = 0;
  const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  // A short write counts as a failure too. The handle is already closed by now, so throwing does
  // not leak it.
  if (!ok || written != bytes.size()) throw std::runtime_error("cannot write " + path_);
}

TempFile::~TempFile() { DeleteFileA(path_.c_str()); }

std::string MissingFilePath() { return NewFilePath("missing"); }

bool FileIsFree(const char* path) {
  // Share mode 0 makes the open fail while another handle to the file is open. A missing file also
  // gives false, since OPEN_EXISTING creates nothing.
  const HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

SparseFile::SparseFile(uint64_t holeSize, const ByteVector& tail) : path_(MissingFilePath()) {
  const HANDLE file = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // Unlike TempFile, failure does not throw: made_ stays false and the test asks Made() before it
  // uses the path.
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(holeSize);
  DWORD written = 0;
  // The order matters: the pointer moves to holeSize, the file is extended to there, and the tail
  // is written at that same pointer. A hole of 4 GB + 512 and a tail of 100 bytes give a file of 4
  // GB + 612.
  made_ = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file) &&
          WriteFile(file, tail.data(), static_cast<DWORD>(tail.size()), &written, nullptr) && written == tail.size();
  CloseHandle(file);
}

SparseFile::~SparseFile() { DeleteFileA(path_.c_str()); }

GuardedImage::GuardedImage(const ByteVector& bytes) : size_(static_cast<LONG_PTR>(bytes.size())) {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  const size_t page = system.dwPageSize;
  // With 4096-byte pages, 100 bytes round up to 4096 and the extra page makes 8192, so the data
  // starts at 8092. An empty vector still gets 4096 readable bytes, and Data() then points at the
  // guard page itself.
  const size_t readable = (bytes.size() + page - 1) / page * page + page;  // at least one page before the guard
  region_ = VirtualAlloc(nullptr, readable + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (region_ == nullptr) throw std::runtime_error("VirtualAlloc failed");
  auto* base = static_cast<uint8_t*>(region_);
  DWORD old = 0;
  VirtualProtect(base + readable, page, PAGE_NOACCESS, &old);
  // Aligned to the end, not the start, so the address of the first byte can be odd.
  uint8_t* data = base + readable - bytes.size();
  std::copy(bytes.begin(), bytes.end(), data);
  data_ = data;
}

// MEM_RELEASE requires size 0 and frees the whole reservation, guard page included.
GuardedImage::~GuardedImage() { VirtualFree(region_, 0, MEM_RELEASE); }

uint64_t CommittedPrivateBytes() {
  uint64_t total = 0;
  MEMORY_BASIC_INFORMATION region{};
  // The walk goes region by region from 64 KB and stops at 2 GB; a region that begins below that
  // limit is counted whole.
  for (uintptr_t at = 0x10000; at < 0x80000000u && VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region);
       at = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    // A region of size 0 would leave the address where it is and the loop would not end.
    if (region.RegionSize == 0) break;
  }
  return total;
}

uint64_t MappedViewBytes() {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  const auto last = reinterpret_cast<uintptr_t>(system.lpMaximumApplicationAddress);
  uint64_t total = 0;
  MEMORY_BASIC_INFORMATION region{};
  for (auto at = reinterpret_cast<uintptr_t>(system.lpMinimumApplicationAddress);
       at < last && VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region) && region.RegionSize != 0;
       at = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize) {
    // MEM_MAPPED leaves out loaded modules, which the system reports as MEM_IMAGE.
    if (region.State == MEM_COMMIT && region.Type == MEM_MAPPED) total += region.RegionSize;
  }
  return total;
}

uint32_t OpenHandleCount() {
  // Handles are handed out lowest free value first, so past a long run of
  // unused values there are none.
  constexpr uintptr_t kUnusedRun = 1024;
  uint32_t count = 0;
  DWORD flags = 0;
  // Handle values are multiples of 4, so the run of 1024 unused ones spans 4096 values. Each open
  // handle starts the run anew.
  for (uintptr_t value = 4, unused = 0; unused < kUnusedRun; value += 4) {
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++count;
      unused = 0;
    } else {
      ++unused;
    }
  }
  return count;
}

ReturnedBitmap TakeBlocks(HLOCAL info, HLOCAL pixels) {
  ReturnedBitmap bitmap;
  const auto* infoBytes = static_cast<const uint8_t*>(info);
  const auto* pixelBytes = static_cast<const uint8_t*>(pixels);
  // The sizes and bytes must be taken before LocalFree. Reading through the handle works because a
  // fixed local block's handle is its address.
  bitmap.info.assign(infoBytes, infoBytes + LocalSize(info));
  bitmap.pixels.assign(pixelBytes, pixelBytes + LocalSize(pixels));
  // LocalFree returns null when it freed the block.
  const bool infoFreed = LocalFree(info) == nullptr;
  const bool pixelsFreed = LocalFree(pixels) == nullptr;
  // Both results are stored first: with the calls inside the && a failure on the first block would
  // leave the second one unfreed.
  bitmap.freed = infoFreed && pixelsFreed;
  return bitmap;
}

ByteVector SimplePicture() {
  trnwrite::PictureDraft picture{.width = 5, .height = 2};
  picture.palette = trnwrite::MakePalette(1);
  // Two rows of 8 stored bytes: 5 pixels and 3 filler bytes each, so the filler holds values as
  // well.
  ByteVector plane(16);
  for (size_t k = 0; k < plane.size(); ++k) plane[k] = static_cast<uint8_t>(k + 1);
  picture.layers.push_back({.pixels = plane});
  return trnwrite::WritePicture(picture);
}

ByteVector LayeredPicture() {
  constexpr uint32_t kWidth = 13;
  constexpr uint32_t kHeight = 7;
  const auto planeSize = static_cast<size_t>(trnwrite::PlaneSize(kWidth, kHeight));
  trnwrite::PictureDraft picture{.width = kWidth, .height = kHeight};
  picture.palette = trnwrite::MakePalette(7);
  ByteVector base(planeSize);
  ByteVector middle(planeSize);
  ByteVector mask(planeSize);
  for (size_t k = 0; k < planeSize; ++k) {
    // Rows are 16 bytes, so the second run, bytes 9 to 17, crosses into the second row.
    base[k] = static_cast<uint8_t>(k / 9);  // runs across row ends
    // Every fifth byte is 0, this layer's key; the others are 100 to 102, for example 101 at k =
    // 7.
    middle[k] = static_cast<uint8_t>(k % 5 == 0 ? 0 : 100 + k % 3);
    // Stretches of 12 zeros and 12 ones in turn, starting with zeros.
    mask[k] = static_cast<uint8_t>(k / 12 % 2);
  }
  picture.layers.push_back({.pixels = base, .pixelEncoding = trnwrite::PixelEncoding::runLength});
  picture.layers.push_back({.key = 0,
                         .tone = 8,
                         .palette = trnwrite::MakePalette(9),
                         .pixels = middle,
                         .maskBits = mask,
                         .maskEncoding = trnwrite::MaskEncoding::packed});
  // The top layer's plane, coded by hand: runs of 100 and 11 pixels of 200,
  // then a single 3 (the key, so hidden) that ends the data: no byte may be
  // read after it.
  if (planeSize != 112) throw std::logic_error("the top layer's runs are counted for 112 pixels");
  // Two equal bytes are followed by the length of the whole run, the pair included: 100 + 11 + 1 =
  // 112.
  const ByteVector top = {200, 200, 100, 200, 200, 11, 3};
  picture.layers.push_back({.key = 3,
                         .tone = 12,
                         .headerSize = 24,
                         .pixelEncoding = trnwrite::PixelEncoding::runLength,
                         .encodedPixels = top});
  return trnwrite::WritePicture(picture);
}

ByteVector VariedPicture(uint32_t seed) {
  // Seed 0 gives 9 x 5 and seed 1 gives 12 x 6.
  const uint32_t width = 9 + 3 * seed;
  const uint32_t height = 5 + seed;
  const auto planeSize = static_cast<size_t>(trnwrite::PlaneSize(width, height));
  trnwrite::PictureDraft picture{.width = width, .height = height};
  picture.palette = trnwrite::MakePalette(seed);
  ByteVector base(planeSize);
  ByteVector upper(planeSize);
  for (size_t k = 0; k < planeSize; ++k) {
    // Runs of seed + 2 equal bytes, wrapping at 256; seed 1 gives three each of 1, 8, 15 and so
    // on.
    base[k] = static_cast<uint8_t>((k / (seed + 2)) * 7 + seed);
    // Every (seed + 3)th byte is the key. The rest are 150 to 156, so seeds below 150 keep them
    // apart from it.
    upper[k] = static_cast<uint8_t>(k % (seed + 3) == 0 ? seed : 150 + k % 7);
  }
  picture.layers.push_back({.pixels = base, .pixelEncoding = trnwrite::PixelEncoding::runLength});
  picture.layers.push_back({.key = seed, .tone = 4 + seed % 13, .pixels = upper});
  return trnwrite::WritePicture(picture);
}

ByteVector HugeLayerlessPicture() {
  // 65536 x 65535 pixels: 4 GB less 64 KB, more than a 32-bit process can
  // allocate, yet its size and the slack still fit 32 bits, and without
  // layers no pixel data is needed.
  trnwrite::PictureDraft picture{.width = 65536, .height = 65535};
  return trnwrite::WritePicture(picture);
}

ByteVector AtOffset(const ByteVector& picture, size_t offset, uint8_t filler) {
  // Offset 0 adds no filler and gives a plain copy.
  ByteVector file(offset, filler);
  file.insert(file.end(), picture.begin(), picture.end());
  return file;
}

}  // namespace zidiz::plugin_tests
