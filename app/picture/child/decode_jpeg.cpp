#include "app/picture/child/decode_jpeg.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <cstdint>
#include <string>

namespace kesta::picture_child {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps
// back to decode_jpeg. Its warnings tell a picture cut short or damaged in its data from
// a whole one (the library makes up the missing rows and goes on).
struct Errors {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  bool data_damaged;
  bool too_many_scans;
};

[[noreturn]] void on_error(j_common_ptr info) { std::longjmp(reinterpret_cast<Errors*>(info->err)->jump, 1); }

void on_message(j_common_ptr info, int level) {
  if (level >= 0) return;
  auto* errors = reinterpret_cast<Errors*>(info->err);
  const int code = info->err->msg_code;
  if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC) errors->data_damaged = true;
}

void on_progress(j_common_ptr info) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > kMostScans) {
    reinterpret_cast<Errors*>(info->err)->too_many_scans = true;
    std::longjmp(reinterpret_cast<Errors*>(info->err)->jump, 1);
  }
}

// The EXIF orientation (1 to 8) of an APP1 marker's data, 0 without one.
int exif_orientation(const JOCTET* data, unsigned length) {
  std::string_view exif(reinterpret_cast<const char*>(data), length);
  if (!exif.starts_with(std::string_view("Exif\0\0", 6)) || exif.size() < 14) return 0;
  std::string_view tiff = exif.substr(6);
  const bool little = tiff.starts_with("II");
  if (!little && !tiff.starts_with("MM")) return 0;
  auto read = [&](std::size_t at, int count) -> std::uint32_t {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      const std::uint32_t byte = static_cast<unsigned char>(tiff[at + (little ? count - 1 - i : i)]);
      value = (value << 8) | byte;
    }
    return value;
  };
  const std::uint32_t directory = read(4, 4);
  if (directory > tiff.size() || tiff.size() - directory < 2) return 0;
  const std::uint32_t entries = read(directory, 2);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::size_t entry = directory + 2 + std::size_t{12} * i;
    if (entry + 12 > tiff.size()) return 0;
    if (read(entry, 2) == 0x0112) {
      const std::uint32_t value = read(entry + 8, 2);
      return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
    }
  }
  return 0;
}

// The smallest reduced scale's denominator whose picture is still large enough whichever
// way its EXIF turns it: for a card, its shorter side must still cover the box's height;
// for the full size, its longer side the size.
unsigned scale_denominator(JDIMENSION width, JDIMENSION height, int size, Fit fit) {
  const long long bounded = fit == Fit::card ? std::min(width, height) : std::max(width, height);
  const long long wanted = fit == Fit::card ? card_height(size) : size;
  for (unsigned denominator : {8U, 4U, 2U}) {
    if ((bounded + denominator - 1) / denominator >= wanted) return denominator;
  }
  return 1;
}

unsigned char from_cmyk(unsigned colour, unsigned black, bool inverted) {
  // Adobe's writers store CMYK inverted (0 is full ink); others as it is.
  if (!inverted) {
    colour = 255 - colour;
    black = 255 - black;
  }
  return static_cast<unsigned char>(colour * black / 255);
}

}  // namespace

DecodedJpeg decode_jpeg(std::string_view bytes, int size, Fit fit) {
  DecodedJpeg decoded;
  jpeg_decompress_struct info{};
  Errors errors{};
  jpeg_progress_mgr progress{};
  // Set after setjmp and read after a jump back: volatile, so the jump sees their values.
  GdkPixbuf* volatile pixbuf = nullptr;
  JSAMPLE* volatile row = nullptr;
  volatile Outcome failure = Outcome::damaged;

  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = on_error;
  errors.base.emit_message = on_message;
  if (setjmp(errors.jump) != 0) {
    if (errors.base.msg_code == JERR_OUT_OF_MEMORY) failure = Outcome::out_of_memory;
    if (errors.too_many_scans) failure = Outcome::damaged;
    jpeg_destroy_decompress(&info);
    if (pixbuf != nullptr) g_object_unref(pixbuf);
    g_free(row);
    decoded.outcome = failure;
    return decoded;
  }
  jpeg_create_decompress(&info);
  progress.progress_monitor = on_progress;
  info.progress = &progress;
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
  jpeg_read_header(&info, TRUE);
  if (info.image_width == 0 || info.image_height == 0 ||
      static_cast<long long>(info.image_width) * info.image_height > kMaxPixels) {
    failure = Outcome::too_large;
    on_error(reinterpret_cast<j_common_ptr>(&info));
  }
  int orientation = 0;
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr && orientation == 0; marker = marker->next)
    orientation = exif_orientation(marker->data, marker->data_length);
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  info.scale_num = 1;
  info.scale_denom = scale_denominator(info.image_width, info.image_height, size, fit);
  info.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&info);
  pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(info.output_width),
                          static_cast<int>(info.output_height));
  if (pixbuf == nullptr) {
    failure = Outcome::out_of_memory;
    on_error(reinterpret_cast<j_common_ptr>(&info));
  }
  if (cmyk) row = static_cast<JSAMPLE*>(g_malloc(std::size_t{info.output_width} * 4));
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  while (info.output_scanline < info.output_height) {
    guchar* out = pixels + static_cast<std::size_t>(stride) * info.output_scanline;
    JSAMPROW target = cmyk ? row : out;
    if (jpeg_read_scanlines(&info, &target, 1) != 1) break;
    if (cmyk) {
      for (JDIMENSION x = 0; x < info.output_width; ++x) {
        const JSAMPLE* ink = row + std::size_t{x} * 4;
        for (int channel = 0; channel < 3; ++channel)
          out[x * 3 + channel] = from_cmyk(ink[channel], ink[3], info.saw_Adobe_marker);
      }
    }
  }
  const bool whole = info.output_scanline == info.output_height;
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  g_free(row);
  if (!whole || errors.data_damaged) {
    g_object_unref(pixbuf);
    return decoded;
  }
  if (orientation != 0) gdk_pixbuf_set_option(pixbuf, "orientation", std::to_string(orientation).c_str());
  decoded.outcome = Outcome::made;
  decoded.pixbuf = pixbuf;
  return decoded;
}

}  // namespace kesta::picture_child
