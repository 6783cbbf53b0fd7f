#include "core/export/file_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesta {
namespace {

std::string repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct NameCase {
  std::string what;
  std::string in;
  std::string file_name;  // sanitize_file_name
  std::string name_part;  // sanitize_name_part
};

TEST(FileNames, SanitizeTable) {
  std::vector<NameCase> cases = {
      {"empty", "", "Untitled", "Untitled"},
      {"only blanks", "   ", "Untitled", "Untitled"},
      {"only full stops", "...", "Untitled", "Untitled"},
      {"Unicode blanks and dots", "\xE3\x80\x80. \xC2\xA0", "Untitled", "Untitled"},
      {"characters Windows refuses", "a/b:c*d", "a-b-c-d", "a-b-c-d"},
      {"all nine", "\"*/:<>?\\|", "---------", "---------"},
      {"controls become spaces, the ends trimmed", "Line\tbreak\n", "Line break", "Line break"},
      {"C1 controls too",
       "a\xC2\x85"
       "b\x7F"
       "c",
       "a b c", "a b c"},
      {"a leading full stop", ".hidden", "hidden", "hidden"},
      {"full stops at both ends", "...abc...", "abc", "abc"},
      {"leading full stops go once, before the second trim", ". .abc", ".abc", ".abc"},
      {"trailing spaces and full stops", "Title . .", "Title", "Title"},
      {"reserved name", "con", "_con", "_con"},
      {"reserved stem in any case", "Nul.txt", "_Nul.txt", "_Nul.txt"},
      {"reserved stem before the first full stop", "lpt1.tar.gz", "_lpt1.tar.gz", "_lpt1.tar.gz"},
      {"the trailing full stop goes first", "aux.", "_aux", "_aux"},
      {"COM with a digit", "COM0", "_COM0", "_COM0"},
      {"COM10 is no device", "COM10", "COM10", "COM10"},
      {"CONSOLE is no device", "CONSOLE", "CONSOLE", "CONSOLE"},
      {"a space ends no stem", "con x.txt", "con x.txt", "con x.txt"},
      {"250 letters keep their first 200", repeat("a", 250), repeat("a", 200), repeat("a", 200)},
      {"two-byte letters cut whole", repeat("\xC3\xA9", 150), repeat("\xC3\xA9", 100), repeat("\xC3\xA9", 100)},
      {"three-byte signs cut whole", "a" + repeat("\xE2\x82\xAC", 100), "a" + repeat("\xE2\x82\xAC", 66),
       "a" + repeat("\xE2\x82\xAC", 66)},
      {"the underscore counts towards the limit", "CON." + repeat("x", 198), "_CON." + repeat("x", 195),
       "_CON." + repeat("x", 195)},
      {"the cut may end in a space; a name part drops it", repeat("a", 199) + " " + repeat("b", 10),
       repeat("a", 199) + " ", repeat("a", 199)},
      {"the cut may end in full stops; a name part drops them", repeat("a", 198) + ".." + repeat("b", 5),
       repeat("a", 198) + "..", repeat("a", 198)},
      {"bytes that are no UTF-8 become U+FFFD", "a\xFF", "a\xEF\xBF\xBD", "a\xEF\xBF\xBD"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(sanitize_file_name(c.in), c.file_name) << c.what;
    EXPECT_EQ(sanitize_name_part(c.in), c.name_part) << c.what;
    EXPECT_LE(sanitize_file_name(c.in).size(), 200u) << c.what;
  }
}

TEST(FileNames, ExportBaseName) {
  auto base = [](std::string title, std::vector<std::string> authors) {
    Metadata m;
    m.title = std::move(title);
    m.authors = std::move(authors);
    return export_base_name(m);
  };
  EXPECT_EQ(base("A: B", {"X", "Y"}), "A- B - X");
  EXPECT_EQ(base("A: B", {}), "A- B");
  EXPECT_EQ(base("", {}), "Untitled");
  EXPECT_EQ(base("T", {""}), "T -");
  EXPECT_EQ(base("con", {}), "_con");
}

TEST(FileNames, ShortExtension) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{{"covers/x.JPEG", "jpeg"},
                                         {"a.tar.gz", "gz"},
                                         {".png", "png"},
                                         {"cover", "jpg"},
                                         {"cover.", "jpg"},
                                         {"x.jpeg2k", "jpg"},
                                         {"x.pn g", "jpg"},
                                         {"x.tiff~", "jpg"},
                                         {"dir.d\\file", "jpg"},
                                         {"dir/", "jpg"}}) {
    EXPECT_EQ(short_extension(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace kesta
