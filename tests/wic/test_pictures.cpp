/*
 * Makes the pictures the codec's tests decode and loads the results they are compared with.
 * WriteGeneratedPictures writes a fixed set of .trn files; LoadReferences later pairs each .trn of
 * the reference directory with the .bmp or .failed file of the same name. File contents come in
 * through ReadFileBytes, where an empty result also stands for a missing file. The two paths are
 * kept for the whole process and stay empty until their setters are called, so the setters must
 * run before anything that reads them.
 */
#include "tests/wic/test_pictures.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "tests/plugin/test_support.h"
#include "tools/trnwrite/trnwrite.h"

namespace zidiz::wic_tests {
namespace {

std::string referenceDirectory;
std::string registeredPicture;

constexpr uint32_t kVariedSeeds = 12;

// A file that cannot be opened leaves the stream failed; the write then does nothing and the
// result is false.
bool WriteBytes(const std::string& path, const ByteVector& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

uint32_t Le32(const ByteVector& bytes, size_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

// trnconv's bitmap: a file header, BITMAPINFOHEADER, 256 colours, then 8-bit
// rows bottom row first, each padded to 4 bytes.
std::optional<Pixels> ReadBitmap(const ByteVector& file) {
  constexpr size_t kInfoAt = 14;
  // Guards the fixed reads below, which end with the colour table at byte 1078 (14 + 40 + 1024).
  if (file.size() < kInfoAt + 40 + 1024 || file[0] != 'B' || file[1] != 'M') return std::nullopt;
  Pixels pixels;
  pixels.width = Le32(file, kInfoAt + 4);
  pixels.height = Le32(file, kInfoAt + 8);
  const size_t offset = Le32(file, 10);
  // Rounds the width up to a multiple of 4: 301 becomes 304, and 304 stays.
  const size_t stride = (size_t{pixels.width} + 3) & ~size_t{3};
  if (file.size() < offset + stride * pixels.height) return std::nullopt;
  for (size_t k = 0; k < 256; ++k) {
    const uint8_t* quad = file.data() + kInfoAt + 40 + 4 * k;
    // A colour is stored as blue, green, red and a spare byte. The spare byte is dropped and alpha
    // set to opaque, so 10 20 30 00 becomes 0xFF302010.
    pixels.colours.push_back(0xFF000000u | WICColor{quad[2]} << 16 | WICColor{quad[1]} << 8 | quad[0]);
  }
  for (size_t y = 0; y < pixels.height; ++y) {
    // Turns the rows top first: with a height of 3, row 0 is read from stored row 2. Only `width`
    // bytes are taken, which leaves the padding out of the indices.
    const uint8_t* row = file.data() + offset + (pixels.height - 1 - y) * stride;
    pixels.indices.insert(pixels.indices.end(), row, row + pixels.width);
  }
  return pixels;
}

}  // namespace

ByteVector ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteVector(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ByteVector LayeredTestPicture() { return plugin_tests::LayeredPicture(); }

ByteVector GreyTestPicture() {
  // An odd width well past a stride's padding, two layers, no colour table.
  constexpr uint32_t kWidth = 301;
  constexpr uint32_t kHeight = 3;
  const auto planeSize = static_cast<size_t>(trnwrite::PlaneSize(kWidth, kHeight));
  trnwrite::PictureDraft picture{.width = kWidth, .height = kHeight};
  ByteVector base(planeSize);
  ByteVector upper(planeSize);
  // The base holds runs of 11 equal bytes, which gives its run-length encoding something to pack.
  // The upper layer has 40, its key, at every seventh byte and 251 to 255 elsewhere, so no other
  // byte equals the key: byte 14 is 40, byte 13 is 252.
  for (size_t k = 0; k < planeSize; ++k) {
    base[k] = static_cast<uint8_t>(k / 11);
    upper[k] = static_cast<uint8_t>(k % 7 == 0 ? 40 : 255 - k % 5);
  }
  picture.layers.push_back({.pixels = base, .pixelEncoding = trnwrite::PixelEncoding::runLength});
  picture.layers.push_back({.key = 40, .tone = 16, .pixels = upper});
  return trnwrite::WritePicture(picture);
}

ByteVector HugeTestPicture() { return plugin_tests::HugeLayerlessPicture(); }

// Stops writing at the first failure, since each later && is skipped, and reports once at the end.
// The directory must exist already; opening a file does not create it.
bool WriteGeneratedPictures(const std::string& directory) {
  bool written = WriteBytes(directory + "/generated-simple.trn", plugin_tests::SimplePicture()) &&
                 WriteBytes(directory + "/generated-layered.trn", LayeredTestPicture()) &&
                 WriteBytes(directory + "/generated-grey.trn", GreyTestPicture());
  for (uint32_t seed = 0; seed < kVariedSeeds; ++seed) {
    char name[64];
    // Two digits keep the names in seed order when sorted, 02 before 10.
    std::snprintf(name, sizeof name, "/generated-varied-%02u.trn", seed);
    written = written && WriteBytes(directory + name, plugin_tests::VariedPicture(seed));
  }
  if (!written) std::fprintf(stderr, "zidiz_wic_tests: cannot write the pictures to %s\n", directory.c_str());
  return written;
}

void SetReferenceDirectory(const std::string& directory) { referenceDirectory = directory; }
void SetRegisteredPicture(const std::string& path) { registeredPicture = path; }
const std::string& RegisteredPicture() { return registeredPicture; }

std::string ReferencePath(const std::string& name) { return referenceDirectory + "\\" + name + ".trn"; }

std::vector<Reference> LoadReferences() {
  std::vector<Reference> references;
  if (referenceDirectory.empty()) return references;
  WIN32_FIND_DATAA found{};
  const HANDLE search = FindFirstFileA((referenceDirectory + "\\*.trn").c_str(), &found);
  // Also taken when no file matches; there is no handle to close then.
  if (search == INVALID_HANDLE_VALUE) return references;
  do {
    Reference reference;
    const std::string file = found.cFileName;
    // Drops the four characters of ".trn".
    reference.name = file.substr(0, file.size() - 4);
    const std::string base = referenceDirectory + "\\" + reference.name;
    reference.picture = ReadFileBytes(base + ".trn");
    const ByteVector bitmap = ReadFileBytes(base + ".bmp");
    // `expected` stays empty without a .bmp, and also when ReadBitmap turns the file down.
    if (!bitmap.empty()) reference.expected = ReadBitmap(bitmap);
    const ByteVector failure = ReadFileBytes(base + ".failed");
    reference.failure.assign(failure.begin(), failure.end());
    references.push_back(std::move(reference));
  } while (FindNextFileA(search, &found));
  FindClose(search);
  // The search promises no order, so sorting makes runs comparable.
  std::sort(references.begin(), references.end(),
            [](const Reference& a, const Reference& b) { return a.name < b.name; });
  return references;
}

}  // namespace zidiz::wic_tests
