// Finds PICTURE.png pixel for pixel inside SCREENSHOT.png: a viewer showing
// the picture at 100% zoom puts exactly its pixels somewhere on the screen.
// Prints the position; exit status 1 when it is not there.
// Usage: find_picture SCREENSHOT.png PICTURE.png
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Rgb {
  int width = 0;
  int height = 0;
  std::vector<guchar> rows;  // packed, 3 bytes a pixel, top row first
  const guchar* Row(int x, int y) const {
    return rows.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
  }
};

bool Load(const char* path, Rgb* rgb) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path, &error);
  if (pixbuf == nullptr) {
    std::fprintf(stderr, "find_picture: %s\n", error->message);
    g_error_free(error);
    return false;
  }
  rgb->width = gdk_pixbuf_get_width(pixbuf);
  rgb->height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  for (int y = 0; y < rgb->height; ++y) {
    const guchar* row = gdk_pixbuf_read_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf);
    for (int x = 0; x < rgb->width; ++x) rgb->rows.insert(rgb->rows.end(), row + x * channels, row + x * channels + 3);
  }
  g_object_unref(pixbuf);
  return true;
}

bool FoundAt(const Rgb& screen, const Rgb& picture, int left, int top) {
  const size_t rowBytes = static_cast<size_t>(picture.width) * 3;
  for (int y = 0; y < picture.height; ++y) {
    if (std::memcmp(screen.Row(left, top + y), picture.Row(0, y), rowBytes) != 0) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: find_picture SCREENSHOT.png PICTURE.png\n");
    return 2;
  }
  Rgb screen, picture;
  if (!Load(argv[1], &screen) || !Load(argv[2], &picture)) return 2;
  for (int top = 0; top + picture.height <= screen.height; ++top) {
    for (int left = 0; left + picture.width <= screen.width; ++left) {
      if (FoundAt(screen, picture, left, top)) {
        std::printf("%s: all %d x %d pixels of %s at (%d, %d)\n", argv[1], picture.width, picture.height, argv[2],
                    left, top);
        return 0;
      }
    }
  }
  std::printf("%s (%d x %d): %s (%d x %d) is not there pixel for pixel\n", argv[1], screen.width, screen.height,
              argv[2], picture.width, picture.height);
  return 1;
}
