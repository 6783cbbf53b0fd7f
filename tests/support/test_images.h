// Real image files for tests, made and read by ImageMagick (a tool nobody here wrote):
// covers in JPEG and PNG, and what ImageMagick sees in an image our code made. One thread.
#pragma once

#include <string>
#include <string_view>

namespace kesta::test {

// The bytes of an image ImageMagick draws: `drawing` is convert's arguments before the
// output file (e.g. "-size 300x450 gradient:red-blue"), `format` the output's
// extension ("jpg", "png").
std::string drawn_image(const std::string& drawing, const std::string& format);

// The same JPEG with an EXIF block saying how to turn it upright (1-8), as a camera
// writes it right after the start-of-image marker.
std::string with_exif_orientation(std::string_view jpeg, int orientation);

// The EXIF orientation ImageMagick reads in an image ("RightTop"), "Undefined" without.
std::string orientation_name(std::string_view bytes);

struct ImageFacts {
  bool read = false;   // ImageMagick could read the image
  std::string format;  // "JPEG", "PNG"
  int width = 0;
  int height = 0;
};
ImageFacts identify_image(std::string_view bytes);

// The colour of one pixel as ImageMagick names it with its red, green and blue in
// 0-255, e.g. {250, 2, 0}.
struct Rgb {
  int red = -1, green = -1, blue = -1;
};
Rgb pixel_of(std::string_view bytes, int x, int y);

// An SVG drawing whose internal subset declares ten entities, each ten of the one before:
// a parser that expands them writes 10^10 characters (the web view's froze its process
// past a gigabyte). `first_value` is the first entity's value: one holding "><svg " hid
// the subset from a reader that took a declaration's first ">" for its end.
std::string entity_bomb_svg(std::string_view first_value = "><svg ");

// The <use> bomb: ten nested groups, each using the one below ten times (10^10 shapes
// drawn), no document type, about 2 KB.
std::string use_bomb_svg();

// A plain drawing whose one picture is a data: URL holding entity_bomb_svg().
std::string entity_bomb_in_data_url_svg();

// A drawing saved the classic Illustrator way: its document type declares the editor's
// namespace names as entities, used in its namespace declarations. 600 by 900, red.
std::string illustrator_svg();

// A drawing declaring encoding="ISO-8859-2", with a Latin-2 letter in its title. 600 by
// 900, blue.
std::string latin2_svg();

// An RGBA PNG of one colour, written row by row (ImageMagick's policy refuses to make
// the largest ones).
std::string solid_png(int width, int height);

// A GIF of `frames` frames of 64 by 64 pixels, its first red, the others blue.
std::string animated_gif(int frames);

// A cover made by tests/support/hostile_covers.py with these arguments (its kind and
// numbers, as "repeated_scans 40000"): small bytes whose decoding is not.
std::string hostile_cover(const std::string& arguments);

}  // namespace kesta::test
