// Fuzz target: any bytes through the gdk-pixbuf loader's incremental path, as
// GTK programs feed a file: begin_load, load_increment with chunks of many
// sizes, stop_load. The loader's source is linked in, so the fuzzer's
// instrumentation covers it. The size is announced once, the header's, when
// the header is whole; a load succeeds exactly when the decoder decodes the
// bytes into a picture with pixels that an RGB pixbuf can hold, and then the
// pixbuf holds the decoder's pixels top row first in their colours. A caller
// that answers the size with 0 x 0 gets success and no pixbuf.
//
// The chunk sizes come from the input. When its last byte B is below 16, the
// B % 8 bytes before it give the sizes (each byte + 1, taken in turn), B & 8
// asks for the size alone, and those bytes are not the picture's. Otherwise
// the whole input is the picture, fed in chunks of 1 + each of its own bytes
// in turn, so that plain pictures seed the fuzzer as they are. A picture of
// more than 16 million pixels is not loaded: without layers a few bytes can
// claim a pixel block and a pixbuf of gigabytes, which teach nothing that
// smaller ones do not (the loader's tests load such claims). The kernel set
// comes from the picture's header, as in the other targets.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoder/picture.h"
#include "fuzz/harness.h"

extern "C" void fill_vtable(GdkPixbufModule* module);

namespace {

using namespace zidiz;

constexpr uint64_t kLargestPicture = 1u << 24;

struct Plan {
  size_t pictureSize = 0;
  std::vector<size_t> chunks;  // taken in turn, from the start
  bool sizeOnly = false;
};

Plan PlanOf(const uint8_t* data, size_t size) {
  Plan plan;
  plan.pictureSize = size;
  if (size > 0 && data[size - 1] < 16) {
    const size_t count = std::min<size_t>(data[size - 1] % 8, size - 1);
    plan.sizeOnly = (data[size - 1] & 8) != 0;
    plan.pictureSize = size - 1 - count;
    for (size_t k = 0; k < count; ++k) plan.chunks.push_back(size_t{data[plan.pictureSize + k]} + 1);
  } else {
    for (size_t k = 0; k < std::min<size_t>(size, 64); ++k) plan.chunks.push_back(size_t{data[k]} + 1);
  }
  if (plan.chunks.empty()) plan.chunks.push_back(plan.pictureSize + 1);
  return plan;
}

struct Observed {
  bool sizeOnly = false;
  int announcements = 0;
  int announcedWidth = 0;
  int announcedHeight = 0;
  int prepared = 0;
  GdkPixbuf* pixbuf = nullptr;
};

void OnSize(gint* width, gint* height, gpointer data) {
  auto* observed = static_cast<Observed*>(data);
  ++observed->announcements;
  observed->announcedWidth = *width;
  observed->announcedHeight = *height;
  if (observed->sizeOnly) *width = *height = 0;
}

void OnPrepared(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data) {
  auto* observed = static_cast<Observed*>(data);
  ++observed->prepared;
  observed->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
}

void OnUpdated(GdkPixbuf*, int, int, int, int, gpointer) {}

void* Allocate(uint32_t size, void*) { return std::malloc(size); }
void Release(void* block, void*) { std::free(block); }

// The header's size as the loader announces it: none for a missing or empty
// side, or one no pixbuf can have.
bool Announceable(Bytes picture, uint32_t* width, uint32_t* height) {
  if (picture.size() < kPictureHeaderSize || !HasPictureMagic(picture)) return false;
  QueryPictureSize(picture, width, height);
  return *width > 0 && *height > 0 && *width <= G_MAXINT && *height <= G_MAXINT;
}

// Whether an RGB pixbuf of that size can be, as the loader decides before decoding.
bool FitsRgbPixbuf(uint32_t width, uint32_t height) {
  const uint64_t rowstride = (uint64_t{width} * 3 + 3) & ~uint64_t{3};
  return width <= G_MAXINT && height <= G_MAXINT && rowstride <= G_MAXINT;
}

// The pixbuf matches the decoded picture, pixel by pixel.
bool SamePixels(GdkPixbuf* pixbuf, const DecodedPicture& decoded) {
  const PlaneGeometry& geometry = decoded.geometry;
  if (gdk_pixbuf_get_width(pixbuf) != static_cast<int>(geometry.width) ||
      gdk_pixbuf_get_height(pixbuf) != static_cast<int>(geometry.height) || gdk_pixbuf_get_n_channels(pixbuf) != 3 ||
      gdk_pixbuf_get_has_alpha(pixbuf)) {
    return false;
  }
  const uint8_t* quads = decoded.info + kBitmapHeaderSize;
  const guchar* rows = gdk_pixbuf_read_pixels(pixbuf);
  const size_t rowstride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  for (uint32_t y = 0; y < geometry.height; ++y) {
    const uint8_t* indices = decoded.pixels + size_t{geometry.height - 1 - y} * geometry.stride;
    const guchar* out = rows + size_t{y} * rowstride;
    for (uint32_t x = 0; x < geometry.width; ++x) {
      const uint8_t* quad = quads + 4 * size_t{indices[x]};
      if (out[3 * x] != quad[2] || out[3 * x + 1] != quad[1] || out[3 * x + 2] != quad[0]) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GdkPixbufModule module = [] {
    GdkPixbufModule filled{};
    fill_vtable(&filled);
    return filled;
  }();
  fuzz::UseKernelsOf(data, size);  // the picture's byte, as it leads the input
  const Plan plan = PlanOf(data, size);
  const auto copy = fuzz::ExactCopy(data, plan.pictureSize);
  const Bytes picture(copy.get(), plan.pictureSize);
  uint32_t width = 0;
  uint32_t height = 0;
  if (picture.size() >= kPictureHeaderSize && HasPictureMagic(picture) &&
      QueryPictureSize(picture, &width, &height) == DecodeStatus::ok && uint64_t{width} * height > kLargestPicture) {
    return 0;
  }

  Observed observed;
  observed.sizeOnly = plan.sizeOnly;
  GError* error = nullptr;
  gpointer context = module.begin_load(OnSize, OnPrepared, OnUpdated, &observed, &error);
  FUZZ_CHECK(context != nullptr && error == nullptr);
  bool fed = true;
  for (size_t at = 0, k = 0; fed && at < plan.pictureSize; ++k) {
    const size_t chunk = std::min(plan.chunks[k % plan.chunks.size()], plan.pictureSize - at);
    fed = module.load_increment(context, copy.get() + at, static_cast<guint>(chunk), &error) != FALSE;
    FUZZ_CHECK(fed == (error == nullptr));
    at += chunk;
  }
  const bool stopped = module.stop_load(context, fed ? &error : nullptr) != FALSE;
  const bool loaded = fed && stopped;
  FUZZ_CHECK(loaded == (error == nullptr));
  if (error != nullptr) g_error_free(error);

  const bool announceable = Announceable(picture, &width, &height);
  FUZZ_CHECK(observed.announcements == (announceable ? 1 : 0));
  FUZZ_CHECK(!announceable || (observed.announcedWidth == static_cast<int>(width) &&
                               observed.announcedHeight == static_cast<int>(height)));
  if (announceable && plan.sizeOnly) {
    FUZZ_CHECK(loaded && observed.prepared == 0);
    return 0;
  }

  DecodedPicture decoded{};
  const bool decodable = HasPictureMagic(picture) && picture.size() >= kPictureHeaderSize &&
                         (QueryPictureSize(picture, &width, &height), FitsRgbPixbuf(width, height)) &&
                         DecodePicture(picture, BlockAllocator{Allocate, Release, nullptr}, &decoded) ==
                             DecodeStatus::ok &&
                         decoded.geometry.width > 0 && decoded.geometry.height > 0;
  FUZZ_CHECK(loaded == decodable);
  FUZZ_CHECK(observed.prepared == (decodable ? 1 : 0));
  if (decodable) FUZZ_CHECK(SamePixels(observed.pixbuf, decoded));
  if (observed.pixbuf != nullptr) g_object_unref(observed.pixbuf);
  std::free(decoded.info);
  std::free(decoded.pixels);
  return 0;
}
