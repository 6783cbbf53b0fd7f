// A JPEG decoded by libjpeg itself, in the drawing child: gdk-pixbuf's loader reads a JPEG
// piece by piece and cannot suspend arithmetic decoding, so an arithmetic-coded cover
// larger than its first piece was refused although libjpeg reads it whole. Decoded at the
// smallest reduced scale (1/8, 1/4, 1/2) still large enough for the size asked, with its
// EXIF orientation kept as the pixbuf's "orientation" option. Child only; one thread.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string_view>

#include "app/picture/child/scale_picture.h"

namespace kesta::picture_child {

// The most scans a JPEG may have: a real one has a dozen; a file that repeats a scan
// thousands of times spends a pass over the picture on each.
inline constexpr int kMostScans = 1000;

struct DecodedJpeg {
  Outcome outcome = Outcome::damaged;
  GdkPixbuf* pixbuf = nullptr;  // the caller's when made
};

DecodedJpeg decode_jpeg(std::string_view bytes, int size, Fit fit);

}  // namespace kesta::picture_child
