// trnthumb run as a program: thumbnail sizes, area averaging against block
// means of trnconv's PNG, pictures that keep their size, and refusals.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/trnwrite/trnwrite.h"

namespace {

namespace fs = std::filesystem;

// The directory name carries the process id, so test processes running side by side do not
// overwrite each other's files. Within one process a name gives the same path at every call, and a
// later writer replaces the earlier file.
fs::path Scratch(const std::string& name) {
  const fs::path dir = fs::path(testing::TempDir()) / ("zidiz-trnthumb-" + std::to_string(getpid()));
  fs::create_directories(dir);
  return dir / name;
}

struct Rgb {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rows;  // packed, top row first
  // Rows follow each other without padding, so at width 10 the pixel (2, 1) starts at byte (1 * 10
  // + 2) * 3 = 36. There is no range check: x and y must lie inside the picture.
  const uint8_t* At(int x, int y) const { return &rows[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3]; }
};

// A file that cannot be loaded is recorded as a failure without ending the test, and the caller
// gets a 0 x 0 picture.
Rgb ReadPng(const fs::path& path) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (pixbuf == nullptr) {
    ADD_FAILURE() << path << ": " << error->message;
    g_error_free(error);
    return {};
  }
  // Three channels mean no alpha; the row copy below counts on exactly 3 bytes a pixel.
  EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 3);
  Rgb rgb{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
  for (int y = 0; y < rgb.height; ++y) {
    // A pixbuf row may be padded up to its rowstride. Copying width * 3 bytes from each row start
    // drops the padding, so that two pictures can be compared as whole vectors.
    const guchar* row = gdk_pixbuf_read_pixels(pixbuf) + static_cast<size_t>(y) * static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    rgb.rows.insert(rgb.rows.end(), row, row + static_cast<size_t>(rgb.width) * 3);
  }
  g_object_unref(pixbuf);
  return rgb;
}

// std::system returns a wait status, from which the exit code has to be extracted. An abnormal end
// of the shell gives -1, which no test expects. The command's standard error goes to one scratch
// file that the next run overwrites.
int RunStatus(const std::string& command) {
  const int status = std::system((command + " 2>" + Scratch("stderr").string()).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The size is part of the output name, so thumbnails of one picture at several sizes stay apart.
// The single quotes keep a path with spaces one argument for the shell.
Rgb Thumbnail(const fs::path& picture, int size) {
  const fs::path out = Scratch(picture.stem().string() + "-" + std::to_string(size) + ".png");
  EXPECT_EQ(RunStatus(std::string(TRNTHUMB_PATH) + " -s " + std::to_string(size) + " '" + picture.string() + "' '" +
                out.string() + "'"), 0);
  return ReadPng(out);
}

Rgb Trnconv(const fs::path& picture) {
  const fs::path out = Scratch(picture.stem().string() + ".trnconv.png");
  EXPECT_EQ(RunStatus(std::string(TRNCONV_PATH) + " '" + picture.string() + "' '" + out.string() + "'"), 0);
  return ReadPng(out);
}

// The picture has a single layer. Its pixels are all index 77 when uniform; otherwise they run 0,
// 37, 74, 111, 148, 185, 222, 8 and so on, repeating after 251 bytes because 37 and 251 share no
// factor.
fs::path MakePicture(const std::string& name, uint32_t width, uint32_t height, bool uniform) {
  zidiz::trnwrite::PictureDraft draft{.width = width, .height = height, .palette = zidiz::trnwrite::MakePalette(5)};
  std::vector<uint8_t> pixels(zidiz::trnwrite::PlaneSize(width, height), 77);
  if (!uniform) {
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 % 251);
  }
  draft.layers.push_back({.pixels = pixels});
  const std::vector<uint8_t> bytes = zidiz::trnwrite::WritePicture(draft);
  const fs::path path = Scratch(name);
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // tool is started on it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(Trnthumb, ThePictureKeepsItsSizeAndColoursWithinTheLimit) {
  for (const char* sample : {"sunset.trn", "rings.trn", "grey-ramp.trn"}) {
    SCOPED_TRACE(sample);
    const fs::path picture = fs::path(SAMPLES_DIR) / sample;
    const Rgb full = Trnconv(picture);
    const int longer = std::max(full.width, full.height);
    // The limit equal to the longer side is the boundary: from there up nothing may be scaled.
    for (const int size : {longer, longer + 1, 65535}) {
      const Rgb thumbnail = Thumbnail(picture, size);
      EXPECT_EQ(thumbnail.width, full.width);
      EXPECT_EQ(thumbnail.height, full.height);
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing the pixel vectors.
      EXPECT_TRUE(thumbnail.rows == full.rows);
    }
  }
}

// The longer side becomes the limit and the shorter one keeps the
// proportion to within rounding; a picture of one colour stays that colour.
TEST(Trnthumb, ShrinksToTheLimitKeepingTheProportion) {
  struct Case { uint32_t width, height; int size; };
  // The cases cover wide and tall pictures and two whose shorter side would fall below one pixel:
  // 3 * 256 / 1000 = 0.768 and 2 * 1 / 9 = 0.22.
  for (const Case& c : {Case{400, 300, 128}, Case{300, 400, 128}, Case{1000, 3, 256}, Case{7, 5, 3}, Case{9, 2, 1}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " + std::to_string(c.size));
    const fs::path picture = MakePicture("uniform.trn", c.width, c.height, true);
    const Rgb thumbnail = Thumbnail(picture, c.size);
    const bool wide = c.width >= c.height;
    EXPECT_EQ(wide ? thumbnail.width : thumbnail.height, c.size);
    const double shorter = (wide ? c.height : c.width) * double(c.size) / (wide ? c.width : c.height);
    const int thumbnailShorter = wide ? thumbnail.height : thumbnail.width;
    // A side cannot shrink to nothing, hence the floor of 1. Half a pixel is the most that
    // rounding can shift the side, and the small extra absorbs floating-point error.
    EXPECT_LE(std::abs(thumbnailShorter - std::max(shorter, 1.0)), 0.5 + 1e-9);
    const Rgb colour = Trnconv(picture);
    for (int y = 0; y < thumbnail.height; ++y) {
      for (int x = 0; x < thumbnail.width; ++x) ASSERT_EQ(std::memcmp(thumbnail.At(x, y), colour.At(0, 0), 3), 0);
    }
  }
}

// Shrunk by whole factors, each thumbnail pixel is the rounded mean of the
// block of picture pixels under it.
TEST(Trnthumb, WholeFactorsGiveTheMeanOfEachBlock) {
  struct Case { uint32_t width, height; int size; int factor; };
  // Both sides divide evenly by the factor, and the longer side over the factor is the size: 15 /
  // 3 = 5 for the 9 x 15 picture.
  for (const Case& c : {Case{12, 8, 6, 2}, Case{9, 15, 5, 3}, Case{64, 64, 16, 4}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " + std::to_string(c.size));
    const fs::path picture = MakePicture("pattern.trn", c.width, c.height, false);
    const Rgb full = Trnconv(picture);
    const Rgb thumbnail = Thumbnail(picture, c.size);
    // These have to stop the test, since the loops below use the thumbnail's sides to index the
    // full picture.
    ASSERT_EQ(thumbnail.width, full.width / c.factor);
    ASSERT_EQ(thumbnail.height, full.height / c.factor);
    const int area = c.factor * c.factor;
    for (int y = 0; y < thumbnail.height; ++y) {
      for (int x = 0; x < thumbnail.width; ++x) {
        for (int channel = 0; channel < 3; ++channel) {
          int sum = 0;
          for (int dy = 0; dy < c.factor; ++dy) {
            for (int dx = 0; dx < c.factor; ++dx) sum += full.At(x * c.factor + dx, y * c.factor + dy)[channel];
          }
          // Adding half the area before the integer division rounds to nearest, halves upwards:
          // with factor 2 a sum of 10 gives (10 + 2) / 4 = 3.
          ASSERT_EQ(thumbnail.At(x, y)[channel], (sum + area / 2) / area) << x << ", " << y;
        }
      }
    }
  }
}

TEST(Trnthumb, RefusesWithItsExitStatus) {
  const fs::path sample = fs::path(SAMPLES_DIR) / "sunset.trn";
  const fs::path notPicture = Scratch("not-a-picture.trn");
  std::ofstream(notPicture) << "hello";
  const fs::path cut = Scratch("cut.trn");
  // The sample is copied because the cut is made in place; overwriting lets the test repeat in the
  // same process.
  fs::copy_file(sample, cut, fs::copy_options::overwrite_existing);
  fs::resize_file(cut, fs::file_size(sample) / 2);
  const std::string tool = TRNTHUMB_PATH;
  const std::string out = Scratch("refused.png").string();
  struct Case { std::string arguments; int status; };
  // Status 2 answers a bad command line: a size of 0, trailing letters, a negative size or no
  // output path. Status 1 answers an input that cannot be read as a picture.
  for (const Case& c : {Case{"-s 0 " + sample.string() + " " + out, 2}, Case{"-s 12x " + sample.string() + " " + out, 2},
                        Case{"-s -5 " + sample.string() + " " + out, 2}, Case{"-s 64 " + sample.string(), 2},
                        Case{"-s 64 " + notPicture.string() + " " + out, 1}, Case{"-s 64 " + cut.string() + " " + out, 1},
                        Case{"-s 64 " + Scratch("missing.trn").string() + " " + out, 1}}) {
    SCOPED_TRACE(c.arguments);
    // Removing the output first ties the check below to this run. Removing a file that does not
    // exist is not an error.
    fs::remove(out);
    EXPECT_EQ(RunStatus(tool + " " + c.arguments), c.status);
    EXPECT_FALSE(fs::exists(out));  // nothing half-written is left
  }
}

}  // namespace
