// The gdk-pixbuf loader module: GTK programs open Tarnelia pictures through
// it. gdk-pixbuf feeds the file in chunks; the module buffers them, announces
// the size once the header is complete, and decodes the whole picture when
// the data ends. Only fill_vtable and fill_info leave the module.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <cstdint>
#include <new>
#include <string>

#include "decoder/host_view.h"
#include "decoder/picture.h"
#include "pixbuf-loader/mapped_memory.h"

namespace {

using zidiz::Bytes;
using zidiz::DecodeStatus;

struct LoadContext {
  GdkPixbufModuleSizeFunc announceSize;
  GdkPixbufModulePreparedFunc prepared;
  GdkPixbufModuleUpdatedFunc updated;
  gpointer userData;
  zidiz::GrowingBuffer data;
  bool sizeAnnounced = false;
  bool sizeOnly = false;  // the caller answered 0 x 0: it wanted the size alone
};

void SetError(GError** error, GdkPixbufError code, const char* message) {
  g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message);
}

void SetOutOfMemory(GError** error) {
  SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "not enough memory to load the Tarnelia picture");
}

void SetNotAPicture(GError** error) { SetError(error, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "not a Tarnelia picture"); }

void SetDecodeError(GError** error, DecodeStatus status, const zidiz::DecodeError& detail) {
  if (status == DecodeStatus::outOfMemory) {
    SetOutOfMemory(error);
    return;
  }
  SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, zidiz::FailureText(status, detail).c_str());
}

Bytes Picture(const LoadContext& context) { return Bytes(context.data.data(), context.data.size()); }

// Once the first three bytes are here, anything without the signature is
// refused at once instead of being buffered to its end.
bool SignatureMismatch(const LoadContext& context) {
  return context.data.size() >= sizeof zidiz::kPictureMagic && !zidiz::HasPictureMagic(Picture(context));
}

// Tells the caller the size as soon as the header is complete.
void AnnounceSize(LoadContext* context) {
  if (context->sizeAnnounced || context->data.size() < zidiz::kPictureHeaderSize) return;
  context->sizeAnnounced = true;
  uint32_t width = 0;
  uint32_t height = 0;
  zidiz::QueryPictureSize(Picture(*context), &width, &height);
  // A pixbuf has at least one pixel, and 0 x 0 would read as a size-only
  // answer: such a picture is refused once its data is complete.
  if (width == 0 || height == 0) return;
  // Neither is a pixbuf's size; the whole data says which refusal is right.
  if (width > G_MAXINT || height > G_MAXINT) return;
  gint askedWidth = static_cast<gint>(width);
  gint askedHeight = static_cast<gint>(height);
  if (context->announceSize != nullptr) context->announceSize(&askedWidth, &askedHeight, context->userData);
  context->sizeOnly = askedWidth == 0 || askedHeight == 0;
  if (context->sizeOnly) context->data.Release();
}

void UnmapPixels(guchar* pixels, gpointer size) { zidiz::UnmapBlock(pixels, GPOINTER_TO_SIZE(size)); }

// An RGB pixbuf on mapped memory, rows padded to 4 bytes as gdk_pixbuf_new
// pads them; null when the size does not fit or no memory is left.
GdkPixbuf* NewRgbPixbuf(uint32_t width, uint32_t height) {
  const uint64_t rowstride = (uint64_t{width} * 3 + 3) & ~uint64_t{3};
  if (width > G_MAXINT || height > G_MAXINT || rowstride > G_MAXINT || rowstride * height > SIZE_MAX) return nullptr;
  const size_t size = static_cast<size_t>(rowstride * height);
  uint8_t* pixels = zidiz::MapBlock(size);
  if (pixels == nullptr) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(width),
                                               static_cast<int>(height), static_cast<int>(rowstride), UnmapPixels,
                                               GSIZE_TO_POINTER(size));
  if (pixbuf == nullptr) zidiz::UnmapBlock(pixels, size);
  return pixbuf;
}

gboolean DecodeBuffered(LoadContext* context, GError** error) {
  if (context->sizeOnly) return TRUE;
  if (context->data.size() < sizeof zidiz::kPictureMagic || SignatureMismatch(*context)) {
    SetNotAPicture(error);
    return FALSE;
  }
  zidiz::DecodeError detail;
  uint32_t width = 0;
  uint32_t height = 0;
  zidiz::QueryPictureSize(Picture(*context), &width, &height);
  if (width > G_MAXINT || height > G_MAXINT) {
    // No pixbuf is that wide or tall: walk the layers without decoding, so
    // that broken data is still reported as such.
    const DecodeStatus status = zidiz::InspectPicture(Picture(*context), [](const zidiz::LayerLayout&, void*) {},
                                                      nullptr, &detail);
    if (status != DecodeStatus::ok) {
      SetDecodeError(error, status, detail);
    } else {
      SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "the Tarnelia picture is too large for a pixbuf");
    }
    return FALSE;
  }
  zidiz::HostPicture picture;
  const DecodeStatus status = picture.Decode(Picture(*context), nullptr, &detail);
  if (status != DecodeStatus::ok) {
    SetDecodeError(error, status, detail);
    return FALSE;
  }
  context->data.Release();  // the picture is decoded: its bytes are no longer needed
  const zidiz::PlaneGeometry& geometry = picture.geometry();
  if (geometry.width == 0 || geometry.height == 0) {
    const std::string message = "a picture of " + std::to_string(geometry.width) + " x " +
                                std::to_string(geometry.height) + " pixels has nothing to show";
    SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, message.c_str());
    return FALSE;
  }
  GdkPixbuf* pixbuf = NewRgbPixbuf(geometry.width, geometry.height);
  if (pixbuf == nullptr) {
    SetOutOfMemory(error);
    return FALSE;
  }
  picture.CopyToRgb(gdk_pixbuf_get_pixels(pixbuf), static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf)));
  if (context->prepared != nullptr) context->prepared(pixbuf, nullptr, context->userData);
  if (context->updated != nullptr) {
    context->updated(pixbuf, 0, 0, static_cast<int>(geometry.width), static_cast<int>(geometry.height),
                     context->userData);
  }
  g_object_unref(pixbuf);
  return TRUE;
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc announceSize, GdkPixbufModulePreparedFunc prepared,
                   GdkPixbufModuleUpdatedFunc updated, gpointer userData, GError** error) {
  auto* context = new (std::nothrow) LoadContext{announceSize, prepared, updated, userData, {}};
  if (context == nullptr) SetOutOfMemory(error);
  return context;
}

gboolean LoadIncrement(gpointer data, const guchar* chunk, guint size, GError** error) {
  auto* context = static_cast<LoadContext*>(data);
  if (context->sizeOnly) return TRUE;
  if (!context->data.Append(chunk, size)) {
    SetOutOfMemory(error);
    return FALSE;
  }
  if (SignatureMismatch(*context)) {
    SetNotAPicture(error);
    return FALSE;
  }
  AnnounceSize(context);
  return TRUE;
}

gboolean StopLoad(gpointer data, GError** error) {
  auto* context = static_cast<LoadContext*>(data);
  gboolean done = FALSE;
  try {
    done = DecodeBuffered(context, error);
  } catch (...) {  // nothing in the decode throws; this keeps any surprise out of C
    SetOutOfMemory(error);
    done = FALSE;
  }
  delete context;
  return done;
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->begin_load = BeginLoad;
  module->stop_load = StopLoad;
  module->load_increment = LoadIncrement;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  static GdkPixbufModulePattern signature[] = {
      {const_cast<gchar*>("TRN"), nullptr, 100},
      {nullptr, nullptr, 0},
  };
  static gchar* mimeTypes[] = {const_cast<gchar*>("image/x-tarnelia"), nullptr};
  static gchar* extensions[] = {const_cast<gchar*>("trn"), nullptr};
  info->name = const_cast<gchar*>("tarnelia");
  info->signature = signature;
  info->description = const_cast<gchar*>("Tarnelia picture");
  info->mime_types = mimeTypes;
  info->extensions = extensions;
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = const_cast<gchar*>("MIT");
}

}  // extern "C"
