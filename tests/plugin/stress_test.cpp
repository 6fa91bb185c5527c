// The module under load, as a busy viewer uses it: a few hundred pictures of
// every kind decoded from eight threads at once, from files and from memory,
// each bitmap held byte for byte to the literal reference decoder's; the
// failing calls looped from several threads, each with its own message box;
// and afterwards no more memory or handles held than after a warm-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/reference_decoder/reference_decoder.h"
#include "tests/plugin/calls.h"
#include "tests/plugin/test_support.h"
#include "tools/trnwrite/trnwrite.h"

namespace zidiz::plugin_tests {
namespace {

using trnwrite::LayerDraft;
using trnwrite::PictureDraft;

constexpr uint32_t kThreads = 8;
constexpr uint32_t kPictures = 240;

struct Size {
  uint32_t width;
  uint32_t height;
};
// Odd widths (filler columns), single rows and single columns.
constexpr Size kSizes[] = {{1, 1},  {1, 40},  {40, 1},  {2, 3},    {3, 7},  {5, 2},   {7, 9},    {13, 7},
                           {17, 16}, {31, 5}, {64, 1},  {1, 255},  {255, 3}, {101, 64}, {33, 97}, {256, 16}};
// Every 60th picture: planes of up to 1.3 MB.
constexpr Size kLargeSizes[] = {{640, 480}, {1023, 257}, {333, 1500}, {1280, 1024}};
// Tones 0 to 16 and three above, which draw like 16.
constexpr uint32_t kTones[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 100, 0xFFFFFFFF};
// Where the picture starts in the larger file of the offset source.
constexpr LONG_PTR kOffsets[] = {1, 512, 4093, 70001};

uint32_t Below(std::mt19937& random, uint32_t n) { return static_cast<uint32_t>(random() % n); }

// Runs of every length (past 255 too, which the writer splits) between single
// pixels; values mostly from `alphabet`, so that keys hit.
ByteVector Pixels(std::mt19937& random, size_t count, const std::array<uint8_t, 4>& alphabet) {
  ByteVector pixels;
  while (pixels.size() < count) {
    const auto value = Below(random, 4) == 0 ? static_cast<uint8_t>(random()) : alphabet[Below(random, 4)];
    pixels.insert(pixels.end(), 1 + Below(random, Below(random, 4) == 0 ? 400 : 3), value);
  }
  pixels.resize(count);
  return pixels;
}

// A run-length plane of 255-pixel runs, the last of which carries on past the
// plane's end into the slack.
ByteVector SpillingPlane(size_t planeSize, uint8_t first) {
  ByteVector bytes;
  for (size_t done = 0; done < planeSize; done += 255) {
    const auto value = static_cast<uint8_t>(first + done / 255);
    bytes.insert(bytes.end(), {value, value, 255});
  }
  return bytes;
}

// Layer d of picture n: the kinds cycle with n and d so that every plane and
// mask encoding meets every size, key and tone.
LayerDraft StressLayer(std::mt19937& random, uint32_t n, uint32_t d, size_t planeSize,
                       const std::array<uint8_t, 4>& alphabet) {
  LayerDraft layer;
  layer.pixels = Pixels(random, planeSize, alphabet);
  switch ((n + d) % 7) {
    case 0: case 1: case 2:
      break;
    case 6:
      layer.pixelEncoding = trnwrite::PixelEncoding::runLength;
      layer.encodedPixels = SpillingPlane(planeSize, alphabet[d % 4]);
      break;
    default:
      layer.pixelEncoding = trnwrite::PixelEncoding::runLength;
  }
  if ((n + 2 * d) % 3 != 0) {
    layer.maskBits = Pixels(random, planeSize, {0, 1, 0, 1});
    if ((n + 2 * d) % 3 == 2) layer.maskEncoding = trnwrite::MaskEncoding::packed;
  }
  if ((n + d) % 4 == 1) layer.palette = trnwrite::MakePalette(n + d);
  if ((n + d) % 11 == 3) {
    layer.headerSize = 16 + n % 40;
    layer.headerFill = static_cast<uint8_t>(n);
  }
  if (d > 0) {
    const uint32_t keys[] = {alphabet[0], 256, alphabet[1], 0xFFFFFFFF, 0x100u + alphabet[2]};
    layer.key = keys[(n + d) % std::size(keys)];
    layer.tone = kTones[(3 * n + d) % std::size(kTones)];
  }
  return layer;
}

PictureDraft StressPicture(uint32_t n) {
  std::mt19937 random(n);
  const Size size = n % 60 == 59 ? kLargeSizes[n / 60 % std::size(kLargeSizes)] : kSizes[n % std::size(kSizes)];
  PictureDraft picture{.width = size.width, .height = size.height};
  if (n % 3 != 2) picture.palette = trnwrite::MakePalette(n);
  std::array<uint8_t, 4> alphabet{};
  for (uint8_t& letter : alphabet) letter = static_cast<uint8_t>(random());
  const auto planeSize = static_cast<size_t>(trnwrite::PlaneSize(size.width, size.height));
  const uint32_t layers = 1 + n % 5;
  for (uint32_t d = 0; d < layers; ++d) picture.layers.push_back(StressLayer(random, n, d, planeSize, alphabet));
  if (n % 4 == 1) picture.trailer.assign(1 + n % 5, alphabet[0]);
  return picture;
}

// One picture with its three sources and the bitmap it must give.
struct StressCase {
  std::string what;
  ByteVector bytes;
  testing::ReferenceResult expected;
  std::unique_ptr<TempFile> file;     // the picture alone
  LONG_PTR offset = 0;
  std::unique_ptr<TempFile> behind;   // the picture at `offset` in a larger file
  std::unique_ptr<GuardedImage> image;  // a read past its end faults
};

enum class SourceKind { file, fileAtOffset, memory };
constexpr SourceKind kSourceKinds[] = {SourceKind::file, SourceKind::fileAtOffset, SourceKind::memory};

struct Job {
  const StressCase* picture;
  SourceKind source;
};

// The block as copied out of LocalSize bytes, against what it must be.
::testing::AssertionResult SameBlock(const char* block, const ByteVector& got, const ByteVector& expected) {
  if (got.size() != expected.size()) {
    return ::testing::AssertionFailure() << block << ": LocalSize " << got.size() << ", expected " << expected.size();
  }
  const auto differ = std::mismatch(got.begin(), got.end(), expected.begin());
  if (differ.first == got.end()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << block << " differs first at byte " << (differ.first - got.begin()) << ": "
                                       << int{*differ.first} << ", expected " << int{*differ.second};
}

void DecodeAndCheck(const Job& job) {
  const StressCase& c = *job.picture;
  const char* const sourceNames[] = {"its own file", "a larger file at an offset", "memory"};
  SCOPED_TRACE(c.what + " from " + sourceNames[static_cast<int>(job.source)]);
  PictureCall call;
  switch (job.source) {
    case SourceKind::file:
      call = CallGetPicture(c.file->Path(), 0, kFileSource);
      break;
    case SourceKind::fileAtOffset:
      call = CallGetPicture(c.behind->Path(), c.offset, kFileSource);
      break;
    case SourceKind::memory:
      call = CallGetPicture(MemoryArgument(c.image->Data()), static_cast<LONG_PTR>(c.image->Size()), kMemorySource);
      break;
  }
  ASSERT_EQ(call.result, 0);
  EXPECT_TRUE(call.boxes.empty());
  ASSERT_FALSE(call.outUntouched);
  EXPECT_TRUE(call.bitmap.freed) << "LocalFree failed on a returned block";
  EXPECT_TRUE(SameBlock("info block", call.bitmap.info, c.expected.info));
  EXPECT_TRUE(SameBlock("pixel block", call.bitmap.pixels, c.expected.pixels));
}

// Runs `work(thread)` on kThreads threads started together.
template <class Work>
void OnAllThreads(Work&& work) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      work(t);
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
}

// Broken pictures of 30 and 60 KB, so that a copy kept per call would show in
// the committed memory: one cut inside its base layer's plane, refused before
// anything is allocated, and one cut inside its top layer's plane, refused
// after both blocks were allocated, which must then be released again.
std::vector<ByteVector> BrokenPictures() {
  std::mt19937 random(7);
  PictureDraft draft{.width = 256, .height = 128};
  for (int k = 0; k < 2; ++k) draft.layers.push_back({.pixels = Pixels(random, 256 * 128, {1, 2, 3, 4})});
  ByteVector whole = trnwrite::WritePicture(draft);
  return {ByteVector(whole.begin(), whole.begin() + 30000), ByteVector(whole.begin(), whole.end() - 5000)};
}

// One thread's files for the failing calls, its own since the module opens
// files exclusively: a missing one, one held open here, the broken pictures.
struct FailureFiles {
  FailureFiles()
      : holder(CreateFileA(held.Path(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr)) {
    for (const ByteVector& picture : BrokenPictures()) broken.push_back(std::make_unique<TempFile>(picture));
  }
  ~FailureFiles() { CloseHandle(holder); }
  FailureFiles(const FailureFiles&) = delete;
  FailureFiles& operator=(const FailureFiles&) = delete;

  std::string missing = MissingFilePath();
  TempFile held{SimplePicture()};
  HANDLE holder;
  std::vector<std::unique_ptr<TempFile>> broken;
};

// The calls that fail with a box; `which` picks one. The last one opens its
// file before it fails, so a handle kept on that path would show too.
std::vector<SeenBox> BoxedFailure(const FailureFiles& files, uint32_t which) {
  switch (which % 5) {
    case 0: return ExpectBoxedPictureFailure(files.missing.c_str(), 0, "CreateFile Error");
    case 1: return ExpectBoxedInfoFailure(files.missing.c_str(), 0, "CreateFile Error");
    case 2: return ExpectBoxedPictureFailure(files.held.Path(), 0, "CreateFile Error");
    case 3: return ExpectBoxedInfoFailure(files.held.Path(), 0, "CreateFile Error");
    default: return ExpectBoxedPictureFailure(files.broken[0]->Path(), 1 << 20, "malloc Error");  // past its end
  }
}

// Broken data, from the thread's files and from memory: result 3, no box.
void BrokenDataCalls(const FailureFiles& files, const std::vector<std::unique_ptr<GuardedImage>>& images) {
  for (size_t k = 0; k < images.size(); ++k) {
    const GuardedImage& image = *images[k];
    for (const PictureCall& call :
         {CallGetPicture(files.broken[k]->Path(), 0, kFileSource),
          CallGetPicture(MemoryArgument(image.Data()), static_cast<LONG_PTR>(image.Size()), kMemorySource)}) {
      EXPECT_EQ(call.result, 3) << "broken picture " << k;
      EXPECT_TRUE(call.boxes.empty());
      EXPECT_TRUE(call.outUntouched);
    }
  }
}

// Boxes are slow under wine (up to a tenth of a second each), broken data is not.
constexpr uint32_t kBrokenRoundsPerThread = 25;

class Stress : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cases_ = new std::vector<StressCase>(kPictures);
    for (uint32_t n = 0; n < kPictures; ++n) {
      StressCase& c = (*cases_)[n];
      const PictureDraft draft = StressPicture(n);
      c.what = "picture " + std::to_string(n) + " (" + std::to_string(draft.width) + " x " +
               std::to_string(draft.height) + ", " + std::to_string(draft.layers.size()) + " layers)";
      c.bytes = trnwrite::WritePicture(draft);
      c.expected = testing::ReferenceDecode(c.bytes);
      c.file = std::make_unique<TempFile>(c.bytes);
      c.offset = kOffsets[n % std::size(kOffsets)];
      c.behind = std::make_unique<TempFile>(AtOffset(c.bytes, static_cast<size_t>(c.offset)));
      c.image = std::make_unique<GuardedImage>(c.bytes);
    }
    // Each file once a round, so no two threads ask for one file at once.
    // Shuffled, so large and small pictures and the three sources of one
    // picture meet on different threads.
    jobs_ = new std::vector<Job>;
    for (const StressCase& c : *cases_) {
      for (const SourceKind source : kSourceKinds) jobs_->push_back({&c, source});
    }
    std::shuffle(jobs_->begin(), jobs_->end(), std::mt19937(1));
    failureFiles_ = new std::vector<std::unique_ptr<FailureFiles>>;
    for (uint32_t t = 0; t < kThreads; ++t) failureFiles_->push_back(std::make_unique<FailureFiles>());
    broken_ = new std::vector<std::unique_ptr<GuardedImage>>;
    for (const ByteVector& picture : BrokenPictures()) broken_->push_back(std::make_unique<GuardedImage>(picture));
  }
  static void TearDownTestSuite() {
    delete broken_;
    delete failureFiles_;
    delete jobs_;
    delete cases_;
  }

  // Every job once, shared out among the threads.
  static void DecodeRound() {
    std::atomic<size_t> next{0};
    OnAllThreads([&](uint32_t) {
      for (size_t k = next++; k < jobs_->size(); k = next++) DecodeAndCheck((*jobs_)[k]);
    });
  }

  // On every thread: `boxed` boxed failures, each thread starting at
  // another kind, and rounds of broken data. Returns the most boxes on screen
  // at once.
  static size_t FailureRound(uint32_t boxed) {
    std::atomic<size_t> openAtOnce{0};
    OnAllThreads([&](uint32_t t) {
      const FailureFiles& files = *(*failureFiles_)[t];
      for (uint32_t k = 0; k < boxed; ++k) {
        for (const SeenBox& box : BoxedFailure(files, boxed * t + k)) {
          for (size_t most = openAtOnce; most < box.openAtOnce && !openAtOnce.compare_exchange_weak(most, box.openAtOnce);) {
          }
        }
      }
      for (uint32_t round = 0; round < kBrokenRoundsPerThread; ++round) BrokenDataCalls(files, *broken_);
    });
    return openAtOnce;
  }

  static std::vector<StressCase>* cases_;
  static std::vector<Job>* jobs_;
  static std::vector<std::unique_ptr<FailureFiles>>* failureFiles_;
  static std::vector<std::unique_ptr<GuardedImage>>* broken_;
};

std::vector<StressCase>* Stress::cases_ = nullptr;
std::vector<Job>* Stress::jobs_ = nullptr;
std::vector<std::unique_ptr<FailureFiles>>* Stress::failureFiles_ = nullptr;
std::vector<std::unique_ptr<GuardedImage>>* Stress::broken_ = nullptr;

TEST_F(Stress, EveryPictureFromEveryThreadIsTheReferenceBitmap) {
  for (const StressCase& c : *cases_) ASSERT_EQ(c.expected.status, DecodeStatus::ok) << c.what;
  DecodeRound();
}

TEST_F(Stress, FailuresOnSeveralThreadsEachGetTheirOwnBox) {
  for (const auto& image : *broken_) {
    ASSERT_EQ(testing::ReferenceDecode(Bytes(image->Data(), static_cast<size_t>(image->Size()))).status,
              DecodeStatus::brokenData);
  }
  for (const auto& files : *failureFiles_) ASSERT_NE(files->holder, INVALID_HANDLE_VALUE);
  const size_t openAtOnce = FailureRound(5);  // every kind on every thread
  // The threads start together and a box takes wine tens of milliseconds to
  // show, so several are up at once; were they not, this proved nothing.
  EXPECT_GT(openAtOnce, 1u) << "the boxes never overlapped";
}

struct Footprint {
  uint64_t committed;
  uint32_t handles;
};

Footprint Measure() { return {CommittedPrivateBytes(), OpenHandleCount()}; }

constexpr uint32_t kMeasuredRounds = 2;
// The smallest leak of each kind the measured rounds could show: a handle kept
// by every call on a broken file, and an info block kept by every call on the
// picture that breaks after the blocks were allocated (from its file and from
// memory). The other leaks are larger: a handle or a copy per file decode, a
// pixel block of 32 KB or a copy of 30 to 60 KB per broken call. The bounds
// are at most half the smallest leak, yet above what the platform may keep
// for itself: a handle for each thread just ended, a few of the heaps' 64 KB
// steps for where the peak demand of eight threads lands.
constexpr uint32_t kBrokenCallsOfAKind = kMeasuredRounds * kThreads * kBrokenRoundsPerThread;
constexpr uint32_t kHandleSlack = kThreads;
constexpr uint64_t kCommittedSlack = 4 * 65536;
static_assert(2 * kBrokenCallsOfAKind >= 2 * kHandleSlack);
static_assert(2 * uint64_t{kBrokenCallsOfAKind} * kInfoBlockSize >= 2 * kCommittedSlack);

TEST_F(Stress, NothingAccumulates) {
  // The count must see a handle come and go, or it proves nothing.
  const uint32_t handles = OpenHandleCount();
  const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(OpenHandleCount(), handles + 1);
  CloseHandle(event);
  ASSERT_EQ(OpenHandleCount(), handles);

  const auto round = [] {
    DecodeRound();
    FailureRound(1);  // eight threads, so every kind of boxed failure
  };
  round();  // warms up what the heaps, the loader and the window system keep
  const Footprint before = Measure();
  for (uint32_t k = 0; k < kMeasuredRounds; ++k) round();
  const Footprint after = Measure();
  std::printf("committed private memory %llu bytes before, %llu after; handles %u before, %u after\n",
              static_cast<unsigned long long>(before.committed), static_cast<unsigned long long>(after.committed),
              before.handles, after.handles);
  EXPECT_LT(static_cast<int64_t>(after.committed) - static_cast<int64_t>(before.committed),
            static_cast<int64_t>(kCommittedSlack));
  EXPECT_LT(static_cast<int64_t>(after.handles) - int64_t{before.handles}, int64_t{kHandleSlack});
}

}  // namespace
}  // namespace zidiz::plugin_tests
