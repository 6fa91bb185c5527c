// Reads one image through gdk-pixbuf, with whatever loaders the system has,
// and writes what it got for the tests to compare: a line "FORMAT WIDTH HEIGHT" on
// stdout and the pixels as RGBA bytes, top row first.
// Usage: zidiz_pixbuf_image_read IMAGE OUT.rgba
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zidiz_pixbuf_image_read IMAGE OUT.rgba\n");
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* read = gdk_pixbuf_new_from_file(argv[1], &error);
  if (read == nullptr) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error->message);
    g_error_free(error);
    return 1;
  }
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(read, FALSE, 0, 0, 0);
  g_object_unref(read);
  std::FILE* out = std::fopen(argv[2], "wb");
  if (rgba == nullptr || out == nullptr) return 1;
  const int width = gdk_pixbuf_get_width(rgba);
  const int height = gdk_pixbuf_get_height(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    const guchar* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(gdk_pixbuf_get_rowstride(rgba));
    if (std::fwrite(row, 1, rowBytes, out) != rowBytes) return 1;
  }
  g_object_unref(rgba);
  if (std::fclose(out) != 0) return 1;
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(argv[1], nullptr, nullptr);
  gchar* name = format != nullptr ? gdk_pixbuf_format_get_name(format) : nullptr;
  std::printf("%s %d %d\n", name != nullptr ? name : "?", width, height);
  g_free(name);
  return 0;
}
