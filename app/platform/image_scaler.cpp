#include "app/platform/image_scaler.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include "app/platform/decode_budget.h"
#include "app/platform/drawing_child.h"
#include "core/files/gif_first_frame.h"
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
  int size;
  Fit fit;
  int raw_width = 0;
  int raw_height = 0;
  bool too_large = false;
  int rows_decoded = 0;  // the lowest row the decoder delivered from the bytes
  bool closing = false;
  bool jpeg = false;
  // Decoders that keep a frame beside the picture they compose (GIF) or a buffer beside
  // the picture (WebP) need twice the picture's bytes.
  int copies = 1;
  ByteBudget::Grant lease;
};

// The decoder for the bytes, by their signature. Naming it lets every byte reach the
// decoder as it is written: left to guess, the loader holds back the first 4 KiB and
// decodes a small image only while closing, which makes up any missing rows.
const char* format_of(std::optional<ImageKind> kind) {
  if (kind == ImageKind::jpeg) return "jpeg";
  if (kind == ImageKind::png) return "png";
  if (kind == ImageKind::gif) return "gif";
  if (kind == ImageKind::webp) return "webp";
  return nullptr;
}

// The bytes a picture of this size takes, with room for the scaled and upright copies.
std::size_t picture_bytes(std::int64_t width, std::int64_t height, int copies, int size) {
  const std::int64_t out = std::int64_t{size} * std::min<std::int64_t>(size, kFullSizeLongSide) * 4 * 2;
  return static_cast<std::size_t>(width * height * 4 * copies + out);
}

// Sets the size the decoder delivers and takes its bytes from the shared budget (waiting
// here, inside the decoder, until they fit). A JPEG is asked for exactly the size of its
// smallest reduced scale (1/2, 1/4, 1/8) whose bounded side is still the wanted size:
// for a width, its shorter side (whichever side ends up across once the image is turned
// upright is then wide enough); for the longer side, its longer one. Asked for a size it
// delivers itself, the loader reports the rows it decoded (asked for another, it scales
// once at the end and reports every row, even of an image cut short). Other formats are
// decoded whole and scaled afterwards. A size of 0 stops the decoding.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto* sizing = static_cast<Sizing*>(data);
  sizing->raw_width = width;
  sizing->raw_height = height;
  if (width <= 0 || height <= 0 || static_cast<std::int64_t>(width) * height > kMaxScaledPixels) {
    sizing->too_large = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  int decoded_width = width;
  int decoded_height = height;
  if (sizing->jpeg) {
    int bounded = sizing->fit == Fit::width ? std::min(width, height) : std::max(width, height);
    auto reduced = [](int side, int denominator) { return (side + denominator - 1) / denominator; };
    for (int denominator : {8, 4, 2}) {
      if (reduced(bounded, denominator) >= sizing->size) {
        decoded_width = reduced(width, denominator);
        decoded_height = reduced(height, denominator);
        gdk_pixbuf_loader_set_size(loader, decoded_width, decoded_height);
        break;
      }
    }
  }
  sizing->lease =
      cover_decode_budget().take(picture_bytes(decoded_width, decoded_height, sizing->copies, sizing->size));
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

// Whether the EXIF orientation (5 to 8) turns the picture a quarter, swapping its sides.
bool turned_a_quarter(GdkPixbuf* pixbuf) {
  const gchar* orientation = gdk_pixbuf_get_option(pixbuf, "orientation");
  if (orientation == nullptr) return false;
  std::string_view value(orientation);
  return value == "5" || value == "6" || value == "7" || value == "8";
}

// The shown size bounded as `fit` says, never enlarged.
std::pair<int, int> bounded_size(int width, int height, int size, Fit fit) {
  const int bounded = fit == Fit::width ? width : std::max(width, height);
  if (bounded <= size) return {width, height};
  auto scaled = [&](int side) {
    return std::max(1, static_cast<int>((static_cast<std::int64_t>(side) * size + bounded / 2) / bounded));
  };
  return {scaled(width), scaled(height)};
}

Result<ScaledImage, std::string> decode_and_scale(std::string_view bytes, ImageKind kind, int size, Fit fit) {
  const char* format = format_of(kind);
  ErrorText opening;
  Owned<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(format, &opening.error));
  if (!loader) return fail("the image could not be read: " + opening.text());
  Sizing sizing{size, fit};
  sizing.jpeg = kind == ImageKind::jpeg;
  sizing.copies = kind == ImageKind::gif || kind == ImageKind::webp ? 2 : 1;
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
  // The WebP loader reports its rows only at the end of a whole image.
  if (kind != ImageKind::webp && sizing.rows_decoded < gdk_pixbuf_get_height(decoded))
    return fail(std::string("the image could not be read: it is cut short"));

  // Scaled first, turned upright after: only the small copy is turned.
  const bool quarter = turned_a_quarter(decoded);
  const int raw_width = gdk_pixbuf_get_width(decoded);
  const int raw_height = gdk_pixbuf_get_height(decoded);
  auto [shown_width, shown_height] =
      bounded_size(quarter ? raw_height : raw_width, quarter ? raw_width : raw_height, size, fit);
  const int target_width = quarter ? shown_height : shown_width;
  const int target_height = quarter ? shown_width : shown_height;
  Owned<GdkPixbuf> scaled(GDK_PIXBUF(g_object_ref(decoded)));
  if (target_width != raw_width || target_height != raw_height) {
    scaled.reset(gdk_pixbuf_scale_simple(decoded, target_width, target_height, GDK_INTERP_BILINEAR));
    if (!scaled) return fail(std::string("the image could not be scaled"));
    gdk_pixbuf_copy_options(decoded, scaled.get());
  }
  loader.reset();  // the whole decoded picture goes now, not after the encoding
  Owned<GdkPixbuf> upright(gdk_pixbuf_apply_embedded_orientation(scaled.get()));
  scaled.reset();
  if (!upright) return fail(std::string("the image could not be turned upright"));

  ScaledImage made;
  made.width = gdk_pixbuf_get_width(upright.get());
  made.height = gdk_pixbuf_get_height(upright.get());
  // JPEG keeps a photograph small; a cover with transparent parts keeps them as a PNG.
  bool transparent = gdk_pixbuf_get_has_alpha(upright.get());
  Result<std::string, std::string> encoded =
      transparent ? encode(upright.get(), "png", "compression", "6") : encode(upright.get(), "jpeg", "quality", "85");
  if (!encoded) return fail(std::move(encoded).error());
  made.bytes = std::move(encoded).value();
  made.mime = transparent ? "image/png" : "image/jpeg";
  return made;
}

}  // namespace

Result<ScaledImage, std::string> scale_image(std::string_view bytes, int size, Fit fit) {
  if (size <= 0) return fail(std::string("the size of a scaled image must be positive"));
  std::optional<ImageKind> kind = image_kind_of_bytes(bytes);
  if (!kind) return fail(std::string("the image could not be read: it is no JPEG, PNG, GIF, WebP or SVG"));
  if (kind == ImageKind::svg) {
    // A card's drawing may be as tall as four times its width; a full-size one fits the
    // full size's square.
    Result<std::string, std::string> drawn = draw_svg(bytes, size, fit == Fit::width ? size * 4 : size);
    if (!drawn) return fail(std::move(drawn).error());
    return decode_and_scale(*drawn, ImageKind::png, size, fit);
  }
  if (kind == ImageKind::gif) {
    std::optional<std::string> first = gif_first_frame(bytes);
    if (!first) return fail(std::string("the image could not be read: it holds no whole frame"));
    return decode_and_scale(*first, *kind, size, fit);
  }
  return decode_and_scale(bytes, *kind, size, fit);
}

}  // namespace kesta::platform
