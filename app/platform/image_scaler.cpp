#include "app/platform/image_scaler.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "core/files/image_kind.h"

namespace kesta::platform {

namespace {

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

struct ErrorText {
  GError* error = nullptr;
  ~ErrorText() {
    if (error != nullptr) g_error_free(error);
  }
  std::string text() const { return error != nullptr && error->message != nullptr ? error->message : "unknown error"; }
};

struct Sizing {
  int width;
  int raw_width = 0;
  int raw_height = 0;
  bool too_large = false;
  int rows_decoded = 0;  // the lowest row the decoder delivered from the bytes
  bool closing = false;
  bool jpeg = false;
};

// The decoder for the bytes, by their signature. Naming it lets every byte reach the
// decoder as it is written: left to guess, the loader holds back the first 4 KiB and
// decodes a small image only while closing, which makes up any missing rows.
const char* format_of(std::string_view bytes) {
  std::optional<ImageKind> kind = image_kind_of_bytes(bytes);
  if (kind == ImageKind::jpeg) return "jpeg";
  if (kind == ImageKind::png) return "png";
  if (kind == ImageKind::gif) return "gif";
  return nullptr;
}

// Sets the size the decoder delivers. A JPEG is asked for exactly the size of its
// smallest reduced scale (1/2, 1/4, 1/8) whose shorter side is still the wanted width:
// whichever side ends up across once the image is turned upright is then wide enough,
// and, asked for a size it delivers itself, the loader reports the rows it decoded
// (asked for another, it scales once at the end and reports every row, even of an
// image cut short). Other formats are decoded whole and scaled afterwards. A size of 0
// stops the decoding.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto* sizing = static_cast<Sizing*>(data);
  sizing->raw_width = width;
  sizing->raw_height = height;
  if (width <= 0 || height <= 0 || static_cast<std::int64_t>(width) * height > kMaxScaledPixels) {
    sizing->too_large = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  if (!sizing->jpeg) return;
  int shorter = std::min(width, height);
  auto reduced = [](int side, int denominator) { return (side + denominator - 1) / denominator; };
  for (int denominator : {8, 4, 2}) {
    if (reduced(shorter, denominator) >= sizing->width) {
      gdk_pixbuf_loader_set_size(loader, reduced(width, denominator), reduced(height, denominator));
      return;
    }
  }
}

// An image cut short decodes without an error: closing the loader makes up the missing
// rows. The rows the decoder delivered from the bytes themselves tell a whole image from
// a part of one.
void on_area_updated(GdkPixbufLoader*, gint, gint y, gint, gint height, gpointer data) {
  auto* sizing = static_cast<Sizing*>(data);
  if (!sizing->closing) sizing->rows_decoded = std::max(sizing->rows_decoded, y + height);
}

Result<std::string, std::string> encode(GdkPixbuf* pixbuf, const char* type, const char* key, const char* value) {
  gchar* buffer = nullptr;
  gsize size = 0;
  ErrorText failure;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &failure.error, key, value, nullptr)) {
    return fail("the scaled image could not be encoded: " + failure.text());
  }
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

}  // namespace

Result<ScaledImage, std::string> scale_image_to_width(std::string_view bytes, int width) {
  if (width <= 0) return fail(std::string("the width of a scaled image must be positive"));
  const char* format = format_of(bytes);
  if (format == nullptr) return fail(std::string("the image could not be read: it is no JPEG, PNG or GIF"));
  ErrorText opening;
  Owned<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(format, &opening.error));
  if (!loader) return fail("the image could not be read: " + opening.text());
  Sizing sizing{width};
  sizing.jpeg = std::string_view(format) == "jpeg";
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &sizing);
  g_signal_connect(loader.get(), "area-updated", G_CALLBACK(on_area_updated), &sizing);
  ErrorText failure;
  bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                         &failure.error);
  // Closing ends the decoding either way; its own error matters only after a good write.
  ErrorText closing;
  sizing.closing = true;
  bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &closing.error : nullptr);
  if (sizing.too_large) {
    return fail("the image is too large to scale (" + std::to_string(sizing.raw_width) + " by " +
                std::to_string(sizing.raw_height) + " pixels)");
  }
  if (!written) return fail("the image could not be read: " + failure.text());
  if (!closed) return fail("the image could not be read: " + closing.text());
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (decoded == nullptr) return fail(std::string("the image could not be read: it holds no picture"));
  if (sizing.rows_decoded < gdk_pixbuf_get_height(decoded))
    return fail(std::string("the image could not be read: it is cut short"));

  Owned<GdkPixbuf> upright(gdk_pixbuf_apply_embedded_orientation(decoded));
  if (!upright) return fail(std::string("the image could not be turned upright"));
  int shown_width = gdk_pixbuf_get_width(upright.get());
  int shown_height = gdk_pixbuf_get_height(upright.get());
  if (shown_width > width) {
    int height = std::max(
        1, static_cast<int>((static_cast<std::int64_t>(shown_height) * width + shown_width / 2) / shown_width));
    upright.reset(gdk_pixbuf_scale_simple(upright.get(), width, height, GDK_INTERP_BILINEAR));
    if (!upright) return fail(std::string("the image could not be scaled"));
  }

  ScaledImage scaled;
  scaled.width = gdk_pixbuf_get_width(upright.get());
  scaled.height = gdk_pixbuf_get_height(upright.get());
  // JPEG keeps a photograph small; a cover with transparent parts keeps them as a PNG.
  bool transparent = gdk_pixbuf_get_has_alpha(upright.get());
  Result<std::string, std::string> encoded =
      transparent ? encode(upright.get(), "png", "compression", "6") : encode(upright.get(), "jpeg", "quality", "85");
  if (!encoded) return fail(std::move(encoded).error());
  scaled.bytes = std::move(encoded).value();
  scaled.mime = transparent ? "image/png" : "image/jpeg";
  return scaled;
}

}  // namespace kesta::platform
