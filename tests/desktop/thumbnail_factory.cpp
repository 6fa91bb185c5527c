// Makes a thumbnail of FILE the way GNOME's file manager does, through
// libgnome-desktop-3's thumbnail factory (which runs the thumbnailer entry in
// its sandbox), at the normal size of 128 pixels, saves it in the thumbnail
// cache, and checks that its longer side is 128 and that it has the pixels of
// EXPECTED.png.
// Usage: thumbnail_factory FILE EXPECTED.png
#define GNOME_DESKTOP_USE_UNSTABLE_API
#include <libgnome-desktop/gnome-desktop-thumbnail.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// Compares size and channel count before touching any pixels, so the row comparison below can take
// both buffers to have the same shape. Both must have 3 channels: a pixbuf with alpha counts as
// different even if its colours match.
bool SamePixels(GdkPixbuf* a, GdkPixbuf* b) {
  const int width = gdk_pixbuf_get_width(a);
  const int height = gdk_pixbuf_get_height(a);
  if (width != gdk_pixbuf_get_width(b) || height != gdk_pixbuf_get_height(b)) return false;
  if (gdk_pixbuf_get_n_channels(a) != 3 || gdk_pixbuf_get_n_channels(b) != 3) return false;
  for (int y = 0; y < height; ++y) {
    // Rows are compared one by one because each pixbuf has its own rowstride and the filler after
    // the pixels is not picture data. A row 85 pixels wide has 255 bytes to compare, even if the
    // stride is 256.
    const guchar* rowA = gdk_pixbuf_read_pixels(a) + y * gdk_pixbuf_get_rowstride(a);
    const guchar* rowB = gdk_pixbuf_read_pixels(b) + y * gdk_pixbuf_get_rowstride(b);
    if (std::memcmp(rowA, rowB, static_cast<size_t>(width) * 3) != 0) return false;
  }
  return true;
}

// Returns 1 so that main can report and exit in one statement; wrong usage exits with 2 instead.
// `error` is null for checks that have no GError, and the colon is then left out.
int Fail(const char* what, GError* error) {
  std::fprintf(stderr, "thumbnail_factory: %s%s%s\n", what, error != nullptr ? ": " : "",
               error != nullptr ? error->message : "");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: thumbnail_factory FILE EXPECTED.png\n");
    return 2;
  }
  // The modification time goes both to the factory's check and into the saved thumbnail, which is
  // how a cached thumbnail is matched to its file's current state.
  struct stat status {};
  if (stat(argv[1], &status) != 0) return Fail("cannot stat the file", nullptr);
  GFile* file = g_file_new_for_path(argv[1]);
  gchar* uri = g_file_get_uri(file);
  GnomeDesktopThumbnailFactory* factory = gnome_desktop_thumbnail_factory_new(GNOME_DESKTOP_THUMBNAIL_SIZE_NORMAL);
  const char* mime = "image/x-tarnelia";
  if (!gnome_desktop_thumbnail_factory_can_thumbnail(factory, uri, mime, status.st_mtime)) {
    return Fail("the factory knows no thumbnailer for image/x-tarnelia", nullptr);
  }
  GError* error = nullptr;
  GdkPixbuf* thumbnail = gnome_desktop_thumbnail_factory_generate_thumbnail(factory, uri, mime, nullptr, &error);
  if (thumbnail == nullptr) return Fail("no thumbnail", error);
  // Success is judged by `error` alone, which is still null here because generating succeeded.
  gnome_desktop_thumbnail_factory_save_thumbnail(factory, thumbnail, uri, status.st_mtime, nullptr, &error);
  if (error != nullptr) return Fail("not saved", error);
  // The cache path is derived from the URI, so this must be the same string the thumbnail was
  // saved under.
  gchar* saved = gnome_desktop_thumbnail_path_for_uri(uri, GNOME_DESKTOP_THUMBNAIL_SIZE_NORMAL);
  // The checks below run on the file read back from the cache, so they cover saving as well as
  // generating.
  GdkPixbuf* reread = gdk_pixbuf_new_from_file(saved, &error);
  if (reread == nullptr) return Fail("the saved thumbnail does not load", error);
  GdkPixbuf* expected = gdk_pixbuf_new_from_file(argv[2], &error);
  if (expected == nullptr) return Fail("the expected thumbnail does not load", error);
  std::printf("%s: %d x %d, saved as %s (Thumb::URI %s)\n", argv[1], gdk_pixbuf_get_width(reread),
              gdk_pixbuf_get_height(reread), saved, gdk_pixbuf_get_option(reread, "tEXt::Thumb::URI"));
  // Either side may be the longer one: 128 x 85 and 85 x 128 both pass.
  if (std::max(gdk_pixbuf_get_width(reread), gdk_pixbuf_get_height(reread)) != 128) {
    return Fail("the thumbnail's longer side is not 128 pixels", nullptr);
  }
  if (!SamePixels(reread, expected)) return Fail("the saved thumbnail differs from trnthumb's", nullptr);
  // The string belongs to `reread`, so it is compared before that pixbuf is released.
  const char* savedUri = gdk_pixbuf_get_option(reread, "tEXt::Thumb::URI");
  if (savedUri == nullptr || std::strcmp(savedUri, uri) != 0) return Fail("the thumbnail names another file", nullptr);
  g_object_unref(expected);
  g_object_unref(reread);
  g_free(saved);
  g_object_unref(thumbnail);
  g_object_unref(factory);
  g_free(uri);
  g_object_unref(file);
  return 0;
}
