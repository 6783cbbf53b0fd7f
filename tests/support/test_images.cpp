/*
 * Makes image files for tests and reads images back through ImageMagick. Bytes to be examined go
 * to a temporary file that the tool is run on; bytes to be made come from a tool's output file or
 * are put together here, as the SVG, PNG and EXIF ones are. The temporary folders last for one
 * call. The functions that return a tool's file give its error text in place of the image when it
 * fails.
 */
#include "tests/support/test_images.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <sstream>

#include "core/crypto/base64.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace kesta::test {

namespace {

// The image written to a temporary file with an extension ImageMagick reads it by.
struct ImageFile {
  // Must stay declared before path, whose initializer uses it.
  TempFolder temp;
  std::filesystem::path path;
  explicit ImageFile(std::string_view bytes) : path(temp / "image") { write_file(path, bytes); }
};

}  // namespace

// The drawing goes into the command unquoted, so that the shell splits it into separate arguments.
// The extension of the output file tells convert which format to write.
std::string drawn_image(const std::string& drawing, const std::string& format) {
  TempFolder temp;
  std::filesystem::path out = temp / ("drawn." + format);
  ToolRun made = run_tool("convert " + drawing + " " + quoted(out));
  if (made.status != 0) return "convert failed: " + made.output;
  return read_file(out);
}

// The block goes between the two-byte start marker and the rest, so jpeg must hold at least two
// bytes. Its length field, 34, counts itself but not the marker: 2 for the length, 6 for the Exif
// name, 8 for the TIFF header, 2 for the entry count, 12 for the entry and 4 for the absent next
// directory.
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

// The tool prints something like "JPEG 300 450". Only the first three fields are taken, so with
// several frames the first one counts; read stays false if the tool fails or a field does not
// parse.
ImageFacts identify_image(std::string_view bytes) {
  ImageFile file(bytes);
  ToolRun run = run_tool("identify -format '%m %w %h' " + quoted(file.path));
  ImageFacts facts;
  if (run.status != 0) return facts;
  std::istringstream in(run.output);
  facts.read = static_cast<bool>(in >> facts.format >> facts.width >> facts.height);
  return facts;
}

// The fx expressions scale each channel from 0-1 to 0-255 and cut off the fraction, so a pure red
// pixel prints "255 0 0". Output that does not begin with a number leaves green and blue at -1.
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

// Each level only refers to the one before, so the text stays small while its expansion grows
// tenfold: e1 is 20 characters, e2 is 200 and e10 is 2 * 10^10. Entity z is declared but not used;
// its value is put between double quotes as it is, so it must not contain one.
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

// Groups inside defs are not drawn by themselves; the last use of l10 sets off the whole tree, 10
// squares for l1, 100 for l2 and so on.
std::string use_bomb_svg() {
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"600\" "
      "height=\"900\"><defs><rect id=\"l0\" width=\"1\" height=\"1\"/>";
  for (int level = 1; level <= 10; ++level) {
    svg += "<g id=\"l" + std::to_string(level) + "\">";
    for (int i = 0; i < 10; ++i) svg += "<use xlink:href=\"#l" + std::to_string(level - 1) + "\"/>";
    svg += "</g>";
  }
  svg += "</defs><use xlink:href=\"#l10\"/></svg>";
  return svg;
}

// In base64 the inner document type cannot be seen in the outer text, which declares none; only a
// reader that decodes the picture meets it.
std::string entity_bomb_in_data_url_svg() {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600\" height=\"900\"><image width=\"600\" "
         "height=\"900\" href=\"data:image/svg+xml;base64," +
         base64_encode(entity_bomb_svg()) + "\"/></svg>";
}

// The entities stand inside namespace declarations, so a reader that drops the internal subset is
// left with undefined references and a document that is not well-formed.
std::string illustrator_svg() {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<!-- Generator: Adobe Illustrator 16.0.0, SVG Export Plug-In . SVG Version: 6.00 Build 0)  -->\n"
         "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [\n"
         "\t<!ENTITY ns_extend \"http://ns.adobe.com/Extensibility/1.0/\">\n"
         "\t<!ENTITY ns_ai \"http://ns.adobe.com/AdobeIllustrator/10.0/\">\n"
         "\t<!ENTITY ns_graphs \"http://ns.adobe.com/Graphs/1.0/\">\n"
         "]>\n"
         "<svg version=\"1.1\" xmlns:x=\"&ns_extend;\" xmlns:i=\"&ns_ai;\" xmlns:graph=\"&ns_graphs;\" "
         "xmlns=\"http://www.w3.org/2000/svg\" width=\"600px\" height=\"900px\" viewBox=\"0 0 600 900\">\n"
         "<rect width=\"600\" height=\"900\" fill=\"#ff0000\"/>\n</svg>\n";
}

// The title bytes are not valid UTF-8, so the declared encoding has to be honoured to read them.
// The d is written \x64 because a plain d after \xF3 would be read as one more hex digit.
std::string latin2_svg() {
  // "\xB3" is l with a stroke in ISO-8859-2.
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600\" height=\"900\"><title>\xB3\xF3\x64\xBC</title>"
         "<rect width=\"600\" height=\"900\" fill=\"#0000ff\"/></svg>\n";
}

std::string solid_png(int width, int height) {
  auto big_endian = [](std::uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
    return out;
  };
  auto chunk = [&](std::string_view kind, const std::string& data) {
    std::string body = std::string(kind) + data;
    // The checksum covers the chunk's kind and data but not its length.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return big_endian(static_cast<std::uint32_t>(data.size())) + body + big_endian(static_cast<std::uint32_t>(crc));
  };
  // Eight bits per channel and colour type 6, RGBA. The length 5 is given because the zero bytes
  // would otherwise end the literal.
  std::string header = big_endian(width) + big_endian(height) + std::string("\x08\x06\x00\x00\x00", 5);
  // One row serves for the whole image: a filter byte 0, then four bytes per pixel, 13 bytes at
  // width 3.
  std::string row(1 + static_cast<std::size_t>(width) * 4, '\0');
  for (int x = 0; x < width; ++x) row.replace(1 + static_cast<std::size_t>(x) * 4, 4, "\x20\xA0\x40\xFF");
  z_stream stream{};
  deflateInit(&stream, 1);
  std::string data;
  char buffer[1 << 16];
  // One pass more than there are rows: the last has no input and only finishes the stream.
  for (int y = 0; y <= height; ++y) {
    const bool last = y == height;
    stream.next_in = last ? nullptr : reinterpret_cast<Bytef*>(row.data());
    stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
    // A full buffer may mean that more output is waiting, so deflate is called again until it
    // leaves room.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      data.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return "\x89PNG\r\n\x1A\n" + chunk("IHDR", header) + chunk("IDAT", data) + chunk("IEND", "");
}

std::string animated_gif(int frames) {
  std::string one = drawn_image("-size 64x64 xc:red", "gif");
  std::string blue = drawn_image("-size 64x64 xc:blue", "gif");
  // Each of ImageMagick's one-frame GIFs: header, screen, its table, extensions, one
  // image and the trailer. The blue one's image block is repeated after the red image.
  auto image_block = [](const std::string& gif) {
    // The header and screen descriptor take 13 bytes. If the top bit of byte 10 is set, a colour
    // table of 3 * 2^(n+1) bytes follows, n being the low three bits: n = 0 gives 6 bytes, so at
    // is 19.
    std::size_t at = 13 + ((static_cast<unsigned char>(gif[10]) & 0x80) ? (3u << ((gif[10] & 7) + 1)) : 0);
    while (static_cast<unsigned char>(gif[at]) == 0x21) {
      // Skips the 0x21 and the label, then each sub-block by its length byte, up to the zero that
      // ends the extension.
      at += 2;
      while (gif[at] != 0) at += 1 + static_cast<unsigned char>(gif[at]);
      ++at;
    }
    return gif.substr(at, gif.size() - 1 - at);  // up to the trailer
  };
  std::string blue_block = image_block(blue);
  // The trailer is cut off here and put back after the last frame. With frames below 2 the red
  // image stands alone.
  std::string gif = one.substr(0, one.size() - 1);
  for (int i = 1; i < frames; ++i) gif += blue_block;
  gif += '\x3B';
  return gif;
}

std::string hostile_cover(const std::string& arguments) {
  TempFolder temp;
  std::filesystem::path out = temp / "cover";
  // The script is found from the source folder fixed at build time, so the working directory does
  // not matter.
  ToolRun made =
      run_tool("python3 " + quoted(std::filesystem::path(KESTA_SOURCE_DIR) / "tests/support/hostile_covers.py") + " " +
               arguments + " " + quoted(out));
  if (made.status != 0) return "hostile_covers.py failed: " + made.output;
  return read_file(out);
}

}  // namespace kesta::test
