#include "tests/support/test_images.h"

#include <cstdio>
#include <sstream>

#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace kesta::test {

namespace {

// The image written to a temporary file with an extension ImageMagick reads it by.
struct ImageFile {
  TempFolder temp;
  std::filesystem::path path;
  explicit ImageFile(std::string_view bytes) : path(temp / "image") { write_file(path, bytes); }
};

}  // namespace

std::string drawn_image(const std::string& drawing, const std::string& format) {
  TempFolder temp;
  std::filesystem::path out = temp / ("drawn." + format);
  ToolRun made = run_tool("convert " + drawing + " " + quoted(out));
  if (made.status != 0) return "convert failed: " + made.output;
  return read_file(out);
}

std::string with_exif_orientation(std::string_view jpeg, int orientation) {
  // APP1 holding "Exif\0\0" and a little-endian TIFF header whose first directory has one
  // entry: Orientation (0x0112), a SHORT, count 1.
  const unsigned char block[] = {0xFF,
                                 0xE1,
                                 0x00,
                                 34,
                                 'E',
                                 'x',
                                 'i',
                                 'f',
                                 0,
                                 0,
                                 'I',
                                 'I',
                                 0x2A,
                                 0x00,
                                 0x08,
                                 0x00,
                                 0x00,
                                 0x00,
                                 0x01,
                                 0x00,
                                 0x12,
                                 0x01,
                                 0x03,
                                 0x00,
                                 0x01,
                                 0x00,
                                 0x00,
                                 0x00,
                                 static_cast<unsigned char>(orientation),
                                 0x00,
                                 0x00,
                                 0x00,
                                 0x00,
                                 0x00,
                                 0x00,
                                 0x00};
  std::string out(jpeg.substr(0, 2));
  out.append(reinterpret_cast<const char*>(block), sizeof block);
  out.append(jpeg.substr(2));
  return out;
}

std::string orientation_name(std::string_view bytes) {
  ImageFile file(bytes);
  ToolRun run = run_tool("identify -format '%[orientation]' " + quoted(file.path));
  return run.status == 0 ? run.output : "";
}

ImageFacts identify_image(std::string_view bytes) {
  ImageFile file(bytes);
  ToolRun run = run_tool("identify -format '%m %w %h' " + quoted(file.path));
  ImageFacts facts;
  if (run.status != 0) return facts;
  std::istringstream in(run.output);
  facts.read = static_cast<bool>(in >> facts.format >> facts.width >> facts.height);
  return facts;
}

Rgb pixel_of(std::string_view bytes, int x, int y) {
  ImageFile file(bytes);
  ToolRun run = run_tool("convert " + quoted(file.path) + " -format '%[fx:int(255*p{" + std::to_string(x) + "," +
                         std::to_string(y) + "}.r)] %[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) +
                         "}.g)] %[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.b)]' info:");
  Rgb rgb;
  std::istringstream in(run.output);
  in >> rgb.red >> rgb.green >> rgb.blue;
  return rgb;
}

std::string entity_bomb_svg(std::string_view first_value) {
  std::string svg = "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [<!ENTITY z \"" + std::string(first_value) + "\">\n";
  svg += "<!ENTITY e0 \"ha\">\n";
  for (int level = 1; level <= 10; ++level) {
    svg += "<!ENTITY e" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) svg += "&e" + std::to_string(level - 1) + ";";
    svg += "\">\n";
  }
  svg +=
      "]>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600\" height=\"900\"><text y=\"20\">&e10;</text></svg>\n";
  return svg;
}

}  // namespace kesta::test
