// file-trn: GIMP 3's import plug-in for Tarnelia pictures, the one file that
// talks to libgimp 3. It registers the load procedure and its thumbnail
// procedure, and hands GIMP the layers LayerStack makes, through GEGL buffers.
#include <libgimp/gimp.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "gimp-plugin/layer_stack.h"
#include "fileio/file_io.h"

namespace zidiz {
namespace {

constexpr char kLoadProcedure[] = "file-trn-load";
constexpr char kThumbnailProcedure[] = "file-trn-load-thumb";

// Reads the header first and the rest only when GIMP can hold the picture.
std::string RefuseForGimp(std::span<const uint8_t> head) { return StackRefusal(head, GIMP_MAX_IMAGE_SIZE); }

bool ReadPicture(GFile* file, std::vector<uint8_t>* bytes, std::string* failure) {
  // GIMP copies a remote file to a local one before it calls a loader that
  // does not take remote files, so every file here has a path.
  const char* path = g_file_peek_path(file);
  if (path == nullptr) {
    *failure = "it is not a local file";
    return false;
  }
  return ReadWholeFile(path, bytes, failure, kPictureHeaderSize, RefuseForGimp);
}

GimpValueArray* Failure(GimpProcedure* procedure, GFile* file, const std::string& why) {
  const std::string line = "cannot read " + std::string(gimp_file_get_utf8_name(file)) + " as a Tarnelia picture: " + why;
  return gimp_procedure_new_return_values(procedure, GIMP_PDB_EXECUTION_ERROR,
                                          g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_FAILED, line.c_str()));
}

// Hands a drawable its rows, `pixelBytes` a pixel, in the drawable's own
// format, a band of tiles at a time: one band is held here beside what makes
// the rows, and GEGL copies each band into whole tiles without converting a
// pixel. False when GIMP gives no buffer, or one whose pixels are not of that
// size.
template <typename MakeRows>
bool SetRows(GimpDrawable* drawable, uint32_t width, uint32_t height, size_t pixelBytes, MakeRows makeRows) {
  const Babl* format = gimp_drawable_get_format(drawable);
  if (format == nullptr || static_cast<size_t>(babl_format_get_bytes_per_pixel(format)) != pixelBytes) return false;
  GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
  if (buffer == nullptr) return false;
  const uint32_t band = std::min<uint32_t>(gimp_tile_height(), height);
  std::vector<uint8_t> rows(size_t{width} * pixelBytes * band);
  for (uint32_t top = 0; top < height; top += band) {
    const uint32_t count = std::min(band, height - top);
    makeRows(top, count, rows.data());
    const GeglRectangle area = {0, static_cast<gint>(top), static_cast<gint>(width), static_cast<gint>(count)};
    gegl_buffer_set(buffer, &area, 0, format, rows.data(), GEGL_AUTO_ROWSTRIDE);
  }
  // Dropping the buffer sends its tiles to GIMP.
  g_object_unref(buffer);
  return true;
}

// Each layer is decoded, handed over and dropped before the next one.
bool AddLayers(GimpImage* image, LayerStack& stack, std::string* failure) {
  const auto width = static_cast<gint>(stack.width());
  const auto height = static_cast<gint>(stack.height());
  if (stack.layers().empty()) {
    // New layers hold index 0 throughout: the flattened picture of no layers.
    GimpLayer* layer = gimp_layer_new(image, "Background", width, height, GIMP_INDEXED_IMAGE, 100, GIMP_LAYER_MODE_NORMAL);
    return layer != nullptr && gimp_image_insert_layer(image, layer, nullptr, 0);
  }
  for (size_t k = 0; k < stack.layers().size(); ++k) {
    const StackLayer& described = stack.layers()[k];
    GimpLayer* layer = gimp_layer_new(image, described.name.c_str(), width, height,
                                      described.hasAlpha ? GIMP_INDEXEDA_IMAGE : GIMP_INDEXED_IMAGE, 100,
                                      GIMP_LAYER_MODE_NORMAL);
    // Each goes on top of those before it.
    if (layer == nullptr || !gimp_image_insert_layer(image, layer, nullptr, 0)) return false;
    if (!stack.DecodeLayer(k, failure) ||
        !SetRows(GIMP_DRAWABLE(layer), stack.width(), stack.height(), described.hasAlpha ? 2 : 1,
                 [&stack](uint32_t top, uint32_t count, uint8_t* out) { stack.LayerRows(top, count, out); })) {
      return false;
    }
    if (described.mask == LayerMask::none) continue;
    GimpLayerMask* mask =
        gimp_layer_create_mask(layer, described.mask == LayerMask::hidesAll ? GIMP_ADD_MASK_BLACK : GIMP_ADD_MASK_WHITE);
    // Added before it is written, so that a failure leaves no mask outside the image.
    if (mask == nullptr || !gimp_layer_add_mask(layer, mask)) return false;
    // 0 and 255 are the same in a mask's linear and perceptual formats.
    if (described.mask == LayerMask::screen &&
        !SetRows(GIMP_DRAWABLE(mask), stack.width(), stack.height(), 1,
                 [&stack](uint32_t top, uint32_t count, uint8_t* out) { stack.MaskRows(top, count, out); })) {
      return false;
    }
  }
  return true;
}

// The image, or null with the reason in `failure`.
GimpImage* LoadImage(GFile* file, std::string* failure) {
  std::vector<uint8_t> bytes;
  LayerStack stack;
  if (!ReadPicture(file, &bytes, failure) || !stack.Open(bytes, GIMP_MAX_IMAGE_SIZE, failure)) return nullptr;
  GimpImage* image = gimp_image_new(static_cast<gint>(stack.width()), static_cast<gint>(stack.height()), GIMP_INDEXED);
  if (image == nullptr) {
    *failure = "GIMP made no image";
    return nullptr;
  }
  gimp_image_undo_disable(image);
  bool added = false;
  try {
    // The colours come after the layers: a drawable's indices do not depend
    // on them, and while an indexed image has colours, libgimp makes each
    // buffer's palette format from them, which cost a quarter of a second
    // and 300 MB more for a large picture.
    RgbColours colours = stack.colours();
    added = AddLayers(image, stack, failure) &&
            gimp_palette_set_colormap(gimp_image_get_palette(image), babl_format("R'G'B' u8"), colours.data(),
                                      colours.size());
  } catch (const std::bad_alloc&) {
    added = false;
    *failure = "out of memory";
  }
  if (!added) {
    // No half-made image stays behind.
    if (failure->empty()) *failure = "GIMP refused a layer, its pixels or the colours";
    gimp_image_delete(image);
    return nullptr;
  }
  gimp_image_undo_enable(image);
  return image;
}

GimpValueArray* Load(GimpProcedure* procedure, GimpRunMode, GFile* file, GimpMetadata*, GimpMetadataLoadFlags* flags,
                     GimpProcedureConfig*, gpointer) {
  std::string failure;
  GimpImage* image = nullptr;
  try {
    image = LoadImage(file, &failure);
  } catch (const std::bad_alloc&) {
    failure = "out of memory";
  }
  if (image == nullptr) return Failure(procedure, file, failure);
  // A picture holds no metadata for GIMP to look for.
  *flags = GIMP_METADATA_LOAD_NONE;
  GimpValueArray* values = gimp_procedure_new_return_values(procedure, GIMP_PDB_SUCCESS, nullptr);
  GIMP_VALUES_SET_IMAGE(values, 1, image);
  return values;
}

// The flattened picture shrunk to at most `limit` a side, as an RGB image;
// `preview` keeps the picture's size and layer count for the file chooser.
GimpImage* LoadPreview(GFile* file, uint32_t limit, StackPreview* preview, std::string* failure) {
  std::vector<uint8_t> bytes;
  if (!ReadPicture(file, &bytes, failure) || !MakePreview(bytes, GIMP_MAX_IMAGE_SIZE, limit, preview, failure)) {
    return nullptr;
  }
  const auto width = static_cast<gint>(preview->width);
  const auto height = static_cast<gint>(preview->height);
  GimpImage* image = gimp_image_new(width, height, GIMP_RGB);
  GimpLayer* layer = image == nullptr ? nullptr
                                      : gimp_layer_new(image, "Background", width, height, GIMP_RGB_IMAGE, 100,
                                                       GIMP_LAYER_MODE_NORMAL);
  if (layer == nullptr || !gimp_image_insert_layer(image, layer, nullptr, 0)) {
    if (image != nullptr) gimp_image_delete(image);
    *failure = "GIMP made no image";
    return nullptr;
  }
  const size_t rowBytes = size_t{preview->width} * 3;
  if (!SetRows(GIMP_DRAWABLE(layer), preview->width, preview->height, 3, [&](uint32_t top, uint32_t count, uint8_t* out) {
        std::memcpy(out, &preview->rgb[top * rowBytes], count * rowBytes);
      })) {
    gimp_image_delete(image);
    *failure = "GIMP refused the preview's pixels";
    return nullptr;
  }
  return image;
}

GimpValueArray* Thumbnail(GimpProcedure* procedure, GFile* file, gint size, GimpProcedureConfig*, gpointer) {
  std::string failure;
  StackPreview preview;
  GimpImage* image = nullptr;
  try {
    image = LoadPreview(file, static_cast<uint32_t>(std::max(size, 1)), &preview, &failure);
  } catch (const std::bad_alloc&) {
    failure = "out of memory";
  }
  if (image == nullptr) return Failure(procedure, file, failure);
  // The chooser names the image type and the layer count beside the size.
  const auto layers = static_cast<gint>(std::max<uint32_t>(preview.layerCount, 1));
  GimpValueArray* values = gimp_procedure_new_return_values(procedure, GIMP_PDB_SUCCESS, nullptr);
  GIMP_VALUES_SET_IMAGE(values, 1, image);
  GIMP_VALUES_SET_INT(values, 2, static_cast<gint>(preview.pictureWidth));
  GIMP_VALUES_SET_INT(values, 3, static_cast<gint>(preview.pictureHeight));
  GIMP_VALUES_SET_ENUM(values, 4, layers > 1 ? GIMP_INDEXEDA_IMAGE : GIMP_INDEXED_IMAGE);
  GIMP_VALUES_SET_INT(values, 5, layers);
  return values;
}

// GIMP asks for the procedures in this order; the thumbnail procedure comes
// first, as the load procedure names it.
GList* QueryProcedures(GimpPlugIn*) {
  return g_list_append(g_list_append(nullptr, g_strdup(kThumbnailProcedure)), g_strdup(kLoadProcedure));
}

GimpProcedure* CreateProcedure(GimpPlugIn* plugIn, const gchar* name) {
  GimpProcedure* procedure = nullptr;
  if (std::strcmp(name, kLoadProcedure) == 0) {
    procedure = gimp_load_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, Load, nullptr, nullptr);
    gimp_procedure_set_menu_label(procedure, "Tarnelia picture");
    gimp_procedure_set_documentation(procedure, "Loads Tarnelia pictures",
                                     "Opens a Tarnelia picture as an indexed image in its own 256 colours: a layer "
                                     "for each of the picture's, the key colour transparent and the tone screen as "
                                     "the layer's mask.",
                                     name);
    GimpFileProcedure* fileProcedure = GIMP_FILE_PROCEDURE(procedure);
    gimp_file_procedure_set_format_name(fileProcedure, "Tarnelia");
    gimp_file_procedure_set_mime_types(fileProcedure, "image/x-tarnelia");
    gimp_file_procedure_set_extensions(fileProcedure, "trn");
    gimp_file_procedure_set_magics(fileProcedure, "0,string,TRN");
    gimp_load_procedure_set_thumbnail_loader(GIMP_LOAD_PROCEDURE(procedure), kThumbnailProcedure);
  } else if (std::strcmp(name, kThumbnailProcedure) == 0) {
    procedure = gimp_thumbnail_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, Thumbnail, nullptr, nullptr);
    gimp_procedure_set_documentation(procedure, "Loads a preview of a Tarnelia picture",
                                     "The flattened picture, shrunk to the size asked for, and the picture's size.",
                                     name);
  } else {
    return nullptr;
  }
  gimp_procedure_set_attribution(procedure, "zidiz", "zidiz", "2027");
  return procedure;
}

// The plug-in has no translations.
gboolean SetI18n(GimpPlugIn*, const gchar*, gchar**, gchar**) { return FALSE; }

void InitPlugInClass(gpointer type, gpointer) {
  GimpPlugInClass* plugIn = GIMP_PLUG_IN_CLASS(type);
  plugIn->query_procedures = QueryProcedures;
  plugIn->create_procedure = CreateProcedure;
  plugIn->set_i18n = SetI18n;
}

// The plug-in's GimpPlugIn subclass, which adds no fields of its own.
GType PlugInType() {
  static const GType type = g_type_register_static_simple(GIMP_TYPE_PLUG_IN, "ZidizTrnPlugIn", sizeof(GimpPlugInClass),
                                                          InitPlugInClass, sizeof(GimpPlugIn), nullptr, G_TYPE_FLAG_FINAL);
  return type;
}

}  // namespace
}  // namespace zidiz

GIMP_MAIN(zidiz::PlugInType())
