#include "app/picture/child/scale_picture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "app/picture/child/decode_jpeg.h"

namespace kesta::picture_child {

namespace {

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

struct Sizing {
  int size;
  Fit fit;
  bool too_large = false;
  int rows_decoded = 0;  // the lowest row the decoder delivered from the bytes
  bool closing = false;
};

// Pictures are decoded whole (a JPEG is decoded by decode_jpeg.h, not here) and scaled
// afterwards; one over the pixel limit is not decoded at all: a size of 0 stops the
// decoding.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto* sizing = static_cast<Sizing*>(data);
  if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > kMaxPixels) {
    sizing->too_large = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

// An image cut short decodes without an error: closing the loader makes up the missing
// rows. The rows the decoder delivered from the bytes themselves tell a whole image from
// a part of one.
void on_area_updated(GdkPixbufLoader*, gint, gint y, gint, gint height, gpointer data) {
  auto* sizing = static_cast<Sizing*>(data);
  if (!sizing->closing) sizing->rows_decoded = std::max(sizing->rows_decoded, y + height);
}

bool encode(GdkPixbuf* pixbuf, const char* type, const char* key, const char* value, std::string& out) {
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, key, value, nullptr)) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  out.assign(buffer, size);
  g_free(buffer);
  return true;
}

// Whether the EXIF orientation (5 to 8) turns the picture a quarter, swapping its sides.
bool turned_a_quarter(GdkPixbuf* pixbuf) {
  const gchar* orientation = gdk_pixbuf_get_option(pixbuf, "orientation");
  if (orientation == nullptr) return false;
  std::string_view value(orientation);
  return value == "5" || value == "6" || value == "7" || value == "8";
}

}  // namespace

Size fitted_size(int width, int height, int size, Fit fit) {
  double scale = 1.0;
  if (fit == Fit::card) {
    scale = std::max(static_cast<double>(size) / width, static_cast<double>(card_height(size)) / height);
    scale = std::min(scale, static_cast<double>(kLongestCardSide) / std::max(width, height));
  } else {
    scale = static_cast<double>(size) / std::max(width, height);
  }
  if (scale >= 1.0) return {width, height};
  auto scaled = [&](int side) { return std::max(1, static_cast<int>(side * scale + 0.5)); };
  return {scaled(width), scaled(height)};
}

namespace {

struct Decoded {
  Outcome outcome = Outcome::damaged;
  Owned<GdkPixbuf> pixbuf;
};

// The whole picture gdk-pixbuf decodes of the bytes; an image cut short is no picture.
Decoded decode_with_loader(std::string_view bytes, const char* format, int size, Fit fit) {
  Decoded made;
  GError* opening = nullptr;
  Owned<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(format, &opening));
  if (opening != nullptr) g_error_free(opening);
  if (!loader) return made;
  Sizing sizing{size, fit};
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &sizing);
  g_signal_connect(loader.get(), "area-updated", G_CALLBACK(on_area_updated), &sizing);
  GError* failure = nullptr;
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &failure);
  if (failure != nullptr) g_error_free(failure);
  sizing.closing = true;
  GError* closing = nullptr;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &closing : nullptr);
  if (closing != nullptr) g_error_free(closing);
  if (sizing.too_large) {
    made.outcome = Outcome::too_large;
    return made;
  }
  if (!written || !closed) return made;
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (decoded == nullptr) return made;
  // The WebP loader reports its rows only at the end of a whole image.
  if (std::string_view(format) != "webp" && sizing.rows_decoded < gdk_pixbuf_get_height(decoded)) return made;
  made.outcome = Outcome::made;
  made.pixbuf.reset(GDK_PIXBUF(g_object_ref(decoded)));
  return made;
}

// Whether every pixel is transparent (a drawing whose only content was a picture it may not
// load draws nothing).
bool fully_transparent(GdkPixbuf* pixbuf) {
  if (!gdk_pixbuf_get_has_alpha(pixbuf) || gdk_pixbuf_get_n_channels(pixbuf) != 4) return false;
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < height; ++y) {
    const guchar* row = pixels + static_cast<std::size_t>(stride) * y;
    for (int x = 0; x < width; ++x) {
      if (row[x * 4 + 3] != 0) return false;
    }
  }
  return true;
}

// The picture drawn on its canvas, the rest transparent; what lies outside the canvas is
// cut off.
Owned<GdkPixbuf> on_canvas(GdkPixbuf* picture, const Canvas& canvas) {
  Owned<GdkPixbuf> drawn(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, canvas.width, canvas.height));
  if (!drawn) return drawn;
  gdk_pixbuf_fill(drawn.get(), 0);
  const int width = std::min(gdk_pixbuf_get_width(picture), canvas.width - canvas.left);
  const int height = std::min(gdk_pixbuf_get_height(picture), canvas.height - canvas.top);
  if (width > 0 && height > 0) {
    Owned<GdkPixbuf> with_alpha(gdk_pixbuf_add_alpha(picture, FALSE, 0, 0, 0));
    if (!with_alpha) return nullptr;
    gdk_pixbuf_copy_area(with_alpha.get(), 0, 0, width, height, drawn.get(), canvas.left, canvas.top);
  }
  return drawn;
}

}  // namespace

Made scale_picture(std::string_view bytes, const char* format, int size, Fit fit, const Canvas* canvas) {
  Made made;
  if (canvas != nullptr && (canvas->width <= 0 || canvas->height <= 0 || canvas->left < 0 || canvas->top < 0 ||
                            static_cast<long long>(canvas->width) * canvas->height > kMaxPixels)) {
    made.outcome = Outcome::too_large;
    return made;
  }
  Decoded decoded;
  if (std::string_view(format) == "jpeg") {
    DecodedJpeg jpeg = decode_jpeg(bytes, size, fit);
    decoded.outcome = jpeg.outcome;
    decoded.pixbuf.reset(jpeg.pixbuf);
  } else {
    decoded = decode_with_loader(bytes, format, size, fit);
  }
  if (decoded.outcome != Outcome::made) {
    made.outcome = decoded.outcome;
    return made;
  }
  if (fully_transparent(decoded.pixbuf.get())) {
    made.outcome = Outcome::blank;
    return made;
  }
  if (std::min(gdk_pixbuf_get_width(decoded.pixbuf.get()), gdk_pixbuf_get_height(decoded.pixbuf.get())) <
      kSmallestShownSide) {
    made.outcome = Outcome::blank;
    return made;
  }
  if (canvas != nullptr) {
    decoded.pixbuf = on_canvas(decoded.pixbuf.get(), *canvas);
    if (!decoded.pixbuf) {
      made.outcome = Outcome::out_of_memory;
      return made;
    }
  }
  GdkPixbuf* whole = decoded.pixbuf.get();

  // Scaled first, turned upright after: only the small copy is turned.
  const bool quarter = turned_a_quarter(whole);
  const int raw_width = gdk_pixbuf_get_width(whole);
  const int raw_height = gdk_pixbuf_get_height(whole);
  Size shown = fitted_size(quarter ? raw_height : raw_width, quarter ? raw_width : raw_height, size, fit);
  const int target_width = quarter ? shown.height : shown.width;
  const int target_height = quarter ? shown.width : shown.height;
  Owned<GdkPixbuf> scaled(GDK_PIXBUF(g_object_ref(whole)));
  if (target_width != raw_width || target_height != raw_height) {
    scaled.reset(gdk_pixbuf_scale_simple(whole, target_width, target_height, GDK_INTERP_BILINEAR));
    if (!scaled) return made;
    gdk_pixbuf_copy_options(whole, scaled.get());
  }
  decoded.pixbuf.reset();  // the whole decoded picture goes now, not after the encoding
  Owned<GdkPixbuf> upright(gdk_pixbuf_apply_embedded_orientation(scaled.get()));
  scaled.reset();
  if (!upright) return made;

  // JPEG keeps a photograph small; a cover with transparent parts keeps them as a PNG.
  const bool transparent = gdk_pixbuf_get_has_alpha(upright.get());
  const bool encoded = transparent ? encode(upright.get(), "png", "compression", "6", made.bytes)
                                   : encode(upright.get(), "jpeg", "quality", "85", made.bytes);
  if (!encoded) return made;
  made.outcome = Outcome::made;
  made.mime = transparent ? "image/png" : "image/jpeg";
  made.width = gdk_pixbuf_get_width(upright.get());
  made.height = gdk_pixbuf_get_height(upright.get());
  return made;
}

}  // namespace kesta::picture_child
