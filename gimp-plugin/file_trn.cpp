// file-trn: GIMP 2.10's import plug-in for Tarnelia pictures, the one file
// that talks to libgimp. It registers the load procedure and the thumbnail
// loader, and hands GIMP the layers LayerStack makes.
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

bool ReadPicture(const char* filename, std::vector<uint8_t>* bytes, std::string* failure) {
  return ReadWholeFile(filename, bytes, failure, kPictureHeaderSize, RefuseForGimp);
}

std::string FailureLine(const char* filename, const std::string& why) {
  return "cannot read " + std::string(gimp_filename_to_utf8(filename)) + " as a Tarnelia picture: " + why;
}

// Hands a drawable its rows a band of tiles at a time, so that one band is
// held here beside what makes the rows. Through libgimp's tiles, not a
// GeglBuffer: for an indexed layer, gimp_drawable_get_buffer has babl build a
// colour lookup of 256 MB, each time, and GEGL takes most of a second to start.
template <typename MakeRows>
void SetRows(gint32 drawableId, uint32_t width, uint32_t height, MakeRows makeRows) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GimpDrawable* drawable = gimp_drawable_get(drawableId);
  GimpPixelRgn region;
  gimp_pixel_rgn_init(&region, drawable, 0, 0, static_cast<gint>(width), static_cast<gint>(height), TRUE, FALSE);
  const auto band = static_cast<uint32_t>(gimp_tile_height());
  std::vector<uint8_t> rows(size_t{width} * drawable->bpp * band);
  for (uint32_t top = 0; top < height; top += band) {
    const uint32_t count = std::min(band, height - top);
    makeRows(top, count, rows.data());
    gimp_pixel_rgn_set_rect(&region, rows.data(), 0, static_cast<gint>(top), static_cast<gint>(width),
                            static_cast<gint>(count));
  }
  gimp_drawable_flush(drawable);
  gimp_drawable_detach(drawable);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Puts a new layer on top of the image's others; a layer GIMP made but will
// not take is deleted, so that none is left behind unattached.
bool InsertLayer(gint32 image, gint32 layer) {
  if (layer < 0) return false;
  if (gimp_image_insert_layer(image, layer, -1, 0)) return true;
  gimp_item_delete(layer);
  return false;
}

// Each layer is decoded, handed over and dropped before the next one.
bool AddLayers(gint32 image, LayerStack& stack, std::string* failure) {
  const auto width = static_cast<gint>(stack.width());
  const auto height = static_cast<gint>(stack.height());
  if (stack.layers().empty()) {
    // New layers hold index 0 throughout: the flattened picture of no layers.
    const gint32 layer = gimp_layer_new(image, "Background", width, height, GIMP_INDEXED_IMAGE, 100, GIMP_LAYER_MODE_NORMAL);
    return InsertLayer(image, layer);
  }
  for (size_t k = 0; k < stack.layers().size(); ++k) {
    const StackLayer& described = stack.layers()[k];
    const gint32 layer = gimp_layer_new(image, described.name.c_str(), width, height,
                                        described.hasAlpha ? GIMP_INDEXEDA_IMAGE : GIMP_INDEXED_IMAGE, 100,
                                        GIMP_LAYER_MODE_NORMAL);
    // Each goes on top of those before it.
    if (!InsertLayer(image, layer)) return false;
    if (!stack.DecodeLayer(k, failure)) return false;
    SetRows(layer, stack.width(), stack.height(),
            [&stack](uint32_t top, uint32_t count, uint8_t* out) { stack.LayerRows(top, count, out); });
    if (described.mask == LayerMask::none) continue;
    const gint32 mask =
        gimp_layer_create_mask(layer, described.mask == LayerMask::hidesAll ? GIMP_ADD_MASK_BLACK : GIMP_ADD_MASK_WHITE);
    if (described.mask == LayerMask::screen) {
      SetRows(mask, stack.width(), stack.height(),
              [&stack](uint32_t top, uint32_t count, uint8_t* out) { stack.MaskRows(top, count, out); });
    }
    if (mask < 0) return false;
    if (!gimp_layer_add_mask(layer, mask)) {
      gimp_item_delete(mask);
      return false;
    }
  }
  return true;
}

// The image, or -1 with the reason in `failure`.
gint32 LoadImage(const char* filename, std::string* failure) {
  std::vector<uint8_t> bytes;
  LayerStack stack;
  if (!ReadPicture(filename, &bytes, failure) || !stack.Open(bytes, GIMP_MAX_IMAGE_SIZE, failure)) return -1;
  const gint32 image = gimp_image_new(static_cast<gint>(stack.width()), static_cast<gint>(stack.height()), GIMP_INDEXED);
  if (image < 0) {
    *failure = "GIMP made no image";
    return -1;
  }
  gimp_image_undo_disable(image);
  gimp_image_set_filename(image, filename);
  gimp_image_set_colormap(image, stack.colours().data(), 256);
  bool added = false;
  try {
    added = AddLayers(image, stack, failure);
  } catch (const std::bad_alloc&) {
    *failure = "out of memory";
  }
  if (!added) {
    // No half-made image stays behind.
    if (failure->empty()) *failure = "GIMP refused a layer";
    gimp_image_delete(image);
    return -1;
  }
  gimp_image_undo_enable(image);
  return image;
}

// The flattened picture shrunk to at most `limit` a side, as an RGB image;
// `made` keeps the picture's size and layer count for the file chooser.
gint32 LoadPreview(const char* filename, uint32_t limit, StackPreview* made, std::string* failure) {
  std::vector<uint8_t> bytes;
  StackPreview& preview = *made;
  if (!ReadPicture(filename, &bytes, failure) || !MakePreview(bytes, GIMP_MAX_IMAGE_SIZE, limit, &preview, failure)) {
    return -1;
  }
  const auto width = static_cast<gint>(preview.width);
  const gint32 image = gimp_image_new(width, static_cast<gint>(preview.height), GIMP_RGB);
  if (image < 0) {
    *failure = "GIMP made no image";
    return -1;
  }
  const gint32 layer =
      gimp_layer_new(image, "Background", width, static_cast<gint>(preview.height), GIMP_RGB_IMAGE, 100, GIMP_LAYER_MODE_NORMAL);
  if (!InsertLayer(image, layer)) {
    gimp_image_delete(image);
    *failure = "GIMP refused a layer";
    return -1;
  }
  const size_t rowBytes = size_t{preview.width} * 3;
  SetRows(layer, preview.width, preview.height, [&](uint32_t top, uint32_t count, uint8_t* out) {
    std::memcpy(out, &preview.rgb[top * rowBytes], count * rowBytes);
  });
  return image;
}

void Query() {
  static const GimpParamDef loadArguments[] = {
      {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"), const_cast<gchar*>("The run mode")},
      {GIMP_PDB_STRING, const_cast<gchar*>("filename"), const_cast<gchar*>("The name of the file to load")},
      {GIMP_PDB_STRING, const_cast<gchar*>("raw-filename"), const_cast<gchar*>("The name entered")},
  };
  static const GimpParamDef loadResults[] = {
      {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("The image, a layer for each of the picture's")},
  };
  gimp_install_procedure(kLoadProcedure, "Loads Tarnelia pictures",
                         "Opens a Tarnelia picture as an indexed image in its own 256 colours: a layer for each of "
                         "the picture's, the key colour transparent and the tone screen as the layer's mask.",
                         "zidiz", "zidiz", "2026", "Tarnelia picture", nullptr, GIMP_PLUGIN,
                         G_N_ELEMENTS(loadArguments), G_N_ELEMENTS(loadResults), loadArguments, loadResults);
  gimp_register_file_handler_mime(kLoadProcedure, "image/x-tarnelia");
  gimp_register_magic_load_handler(kLoadProcedure, "trn", "", "0,string,TRN");

  static const GimpParamDef thumbnailArguments[] = {
      {GIMP_PDB_STRING, const_cast<gchar*>("filename"), const_cast<gchar*>("The name of the file to load")},
      {GIMP_PDB_INT32, const_cast<gchar*>("thumb-size"), const_cast<gchar*>("The preview's largest side")},
  };
  static const GimpParamDef thumbnailResults[] = {
      {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("The flattened picture, shrunk")},
      {GIMP_PDB_INT32, const_cast<gchar*>("image-width"), const_cast<gchar*>("The picture's width")},
      {GIMP_PDB_INT32, const_cast<gchar*>("image-height"), const_cast<gchar*>("The picture's height")},
      {GIMP_PDB_INT32, const_cast<gchar*>("image-type"), const_cast<gchar*>("The type of the image's layers")},
      {GIMP_PDB_INT32, const_cast<gchar*>("num-layers"), const_cast<gchar*>("The number of layers")},
  };
  gimp_install_procedure(kThumbnailProcedure, "Loads a preview of a Tarnelia picture",
                         "The flattened picture, shrunk to the size asked for, and the picture's size.", "zidiz",
                         "zidiz", "2026", nullptr, nullptr, GIMP_PLUGIN, G_N_ELEMENTS(thumbnailArguments),
                         G_N_ELEMENTS(thumbnailResults), thumbnailArguments, thumbnailResults);
  gimp_register_thumbnail_loader(kLoadProcedure, kThumbnailProcedure);
}

void Run(const gchar* name, gint argumentCount, const GimpParam* arguments, gint* resultCount, GimpParam** results) {
  static GimpParam values[6];
  static std::string failure;  // read by GIMP after Run returns
  failure.clear();
  *results = values;
  *resultCount = 1;
  values[0].type = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
  const bool load = std::strcmp(name, kLoadProcedure) == 0 && argumentCount == 3;
  const bool thumbnail = std::strcmp(name, kThumbnailProcedure) == 0 && argumentCount == 2;
  if (!load && !thumbnail) return;

  const char* filename = arguments[load ? 1 : 0].data.d_string;
  gint32 image = -1;
  StackPreview preview;
  try {
    image = load ? LoadImage(filename, &failure)
                 : LoadPreview(filename, static_cast<uint32_t>(std::max(arguments[1].data.d_int32, 1)), &preview,
                               &failure);
  } catch (const std::bad_alloc&) {
    failure = "out of memory";
  }
  if (image < 0) {
    failure = FailureLine(filename, failure);
    values[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
    values[1].type = GIMP_PDB_STRING;
    values[1].data.d_string = failure.data();
    *resultCount = 2;
    return;
  }
  values[0].data.d_status = GIMP_PDB_SUCCESS;
  values[1].type = GIMP_PDB_IMAGE;
  values[1].data.d_image = image;
  *resultCount = 2;
  if (thumbnail) {
    // The chooser names the image type and the layer count beside the size.
    const gint32 layers = static_cast<gint32>(std::max<uint32_t>(preview.layerCount, 1));
    values[2] = GimpParam{GIMP_PDB_INT32, {.d_int32 = static_cast<gint32>(preview.pictureWidth)}};
    values[3] = GimpParam{GIMP_PDB_INT32, {.d_int32 = static_cast<gint32>(preview.pictureHeight)}};
    values[4] = GimpParam{GIMP_PDB_INT32, {.d_int32 = layers > 1 ? GIMP_INDEXEDA_IMAGE : GIMP_INDEXED_IMAGE}};
    values[5] = GimpParam{GIMP_PDB_INT32, {.d_int32 = layers}};
    *resultCount = 6;
  }
}

const GimpPlugInInfo kPlugInInfo = {nullptr, nullptr, Query, Run};

}  // namespace
}  // namespace zidiz

int main(int argc, char** argv) { return gimp_main(&zidiz::kPlugInInfo, argc, argv); }
