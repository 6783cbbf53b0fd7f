/*
 * Fixes the JSON in which a book's metadata and reading position are stored, and the rules by
 * which clean_metadata tidies or refuses a record. Written JSON is compared as exact text, and
 * reading accepts an object or, for metadata, an array of the same fields in writing order.
 * Unreadable metadata gives an error with a message and a place, while an unreadable position
 * simply counts as none. clean_metadata changes its argument in place and reports the first rule
 * that is broken.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/store/metadata.h"
#include "tests/support/temp_library.h"

namespace kesta {
namespace {

// Publisher and description stay unset, so the written form also shows how absent values look.
Metadata sample() {
  Metadata m;
  m.title = "Title";
  m.authors = {"A", "B"};
  m.language = "pl";
  m.identifiers = {"isbn:1"};
  m.series = "S";
  m.series_index = 2.0;
  m.tags = {"t"};
  m.published = "1965-08";
  return m;
}

TEST(MetadataJson, WritesAllTenKeysInOrder) {
  // Unset fields are written as null rather than left out, and a whole number keeps its fraction,
  // 2.0 and not 2.
  EXPECT_EQ(*metadata_json(sample()),
            R"({"title":"Title","authors":["A","B"],"language":"pl","publisher":null,"description":null,)"
            R"("identifiers":["isbn:1"],"series":"S","series_index":2.0,"tags":["t"],"published":"1965-08"})");

  Metadata bare;
  bare.title = "Q\"\\\t\x01\xC5\x82";
  // JSON has no NaN, so it is written as null.
  bare.series_index = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(*metadata_json(bare),
            R"({"title":"Q\"\\\t\u0001ł","authors":[],"language":null,"publisher":null,"description":null,)"
            R"("identifiers":[],"series":null,"series_index":null,"tags":[],"published":null})");

  bare.series_index = 1e-7;
  // The exponent form is kept, without the padded zero of printf's 1e-07.
  EXPECT_NE(metadata_json(bare)->find(R"("series_index":1e-7)"), std::string::npos);
}

TEST(MetadataJson, ReadsBackWhatItWrites) {
  Metadata m = sample();
  m.description = "line\nbreak";
  // 0.1 has no exact binary form, so the equality holds only if enough digits are written to get
  // the same double back.
  m.series_index = 0.1;
  EXPECT_EQ(*parse_metadata(*metadata_json(m)), m);
}

TEST(ParseMetadata, AcceptsTheStoredFormsAndSkipsUnknownKeys) {
  // Unknown keys are skipped even when they hold nested values, absent optional fields stay unset,
  // and the integer 3 is accepted for series_index.
  auto read = parse_metadata(
      R"( {"rating":5,"title":"T","authors":[],"identifiers":[],"tags":["x"],"series_index":3,"extra":{"a":[1]}} )");
  ASSERT_TRUE(read.ok()) << read.error().display();
  EXPECT_EQ(read->title, "T");
  EXPECT_EQ(read->tags, std::vector<std::string>{"x"});
  EXPECT_EQ(read->series_index, 3.0);
  EXPECT_FALSE(read->language.has_value());

  // In the array form the position decides the field, in the order metadata_json writes the keys:
  // 1.5 is eighth and so the series index.
  auto array = parse_metadata(R"(["T",["A"],null,null,null,[],"S",1.5,[],"2001"])");
  ASSERT_TRUE(array.ok()) << array.error().display();
  EXPECT_EQ(array->authors, std::vector<std::string>{"A"});
  EXPECT_EQ(array->series, "S");
  EXPECT_EQ(array->published, "2001");
}

TEST(ParseMetadata, RefusesWithTheReadersMessageAndPlace) {
  struct Case {
    std::string text;
    std::string message;
  };
  // That a field is missing is known only at the closing brace, the 43rd character of the first
  // text, hence column 43. The other cases leave the column open.
  const Case cases[] = {
      {R"({"title":"T","authors":[],"identifiers":[]})", "json error: missing field `tags` at line 1 column 43"},
      {R"({"title":null,"authors":[],"identifiers":[],"tags":[]})",
       "json error: invalid type: null, expected a string at line 1 column "},
      {R"({"title":"T","title":"U","authors":[],"identifiers":[],"tags":[]})",
       "json error: duplicate field `title` at line 1 column "},
      {R"({"title":"T","authors":"A","identifiers":[],"tags":[]})",
       "json error: invalid type: string \"A\", expected a sequence at line 1 column "},
      {R"("T")", "json error: invalid type: string \"T\", expected struct Metadata at line 1 column "},
  };
  for (const Case& c : cases) {
    auto read = parse_metadata(c.text);
    ASSERT_FALSE(read.ok()) << c.text;
    // The message, then the place (the reader's own business beyond being there).
    EXPECT_EQ(read.error().display().substr(0, c.message.size()), c.message) << c.text;
    EXPECT_GE(read.error().display().size(), c.message.size()) << c.text;
  }
}

TEST(ReadingPositionJson, WritesAndReadsTheStoredForm) {
  // 4294967295 is the largest 32-bit unsigned value; the list below shows that one more is
  // refused.
  ReadingPosition position{"OEBPS/ch1.xhtml", 4294967295u, 0.5};
  EXPECT_EQ(position_json(position), R"({"chapter":"OEBPS/ch1.xhtml","offset":4294967295,"progress":0.5})");
  EXPECT_EQ(parse_stored_position(position_json(position)), position);
  position.progress = std::numeric_limits<double>::infinity();
  // An infinite progress is written as null, and the first text below shows that a null progress
  // is not read back as a position.
  EXPECT_EQ(position_json(position), R"({"chapter":"OEBPS/ch1.xhtml","offset":4294967295,"progress":null})");

  // Anything unreadable is no position.
  for (std::string_view text : {R"({"chapter":"c","offset":1,"progress":null})", R"({"chapter":"c","progress":1})",
                                R"({"chapter":"c","offset":-1,"progress":0})",
                                R"({"chapter":"c","offset":4294967296,"progress":0})", "not json"}) {
    EXPECT_EQ(parse_stored_position(text), std::nullopt) << text;
  }
  // Keys may come in another order, unknown ones are skipped, and the integer 1 is read as 1.0.
  EXPECT_EQ(parse_stored_position(R"({"progress":1,"chapter":"c","offset":2,"x":[]})"), (ReadingPosition{"c", 2, 1.0}));
}

TEST(CleanMetadata, TrimsAndDropsRepeats) {
  Metadata m;
  m.title = "  Title \t";
  // After trimming, "a" repeats "A" when case is ignored, so the first spelling stays; the blank
  // entry is dropped.
  m.authors = {" A ", " a ", " B ", "   "};
  // The bytes C2 A0 are a no-break space, which counts as blank too, so no tag is left.
  m.tags = {" ", "\xC2\xA0"};
  // Identifiers are not cleaned: the empty one and the repeat both stay.
  m.identifiers = {"", "x", "x"};
  m.language = "  ";
  m.publisher = " P ";
  m.series = " ";
  m.series_index = 2.5;
  m.published = " 1965-08 ";
  ASSERT_TRUE(clean_metadata(m).ok());
  EXPECT_EQ(m.title, "Title");
  EXPECT_EQ(m.authors, (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(m.tags.empty());
  EXPECT_EQ(m.identifiers, (std::vector<std::string>{"", "x", "x"}));
  EXPECT_EQ(m.language, std::nullopt);
  EXPECT_EQ(m.publisher, "P");
  EXPECT_EQ(m.series, std::nullopt);
  EXPECT_EQ(m.series_index, std::nullopt);  // no series, no position in it
  EXPECT_EQ(m.published, "1965-08");

  // Case is ignored beyond ASCII as well, so the three spellings of Żółw become the first one.
  EXPECT_EQ(clean_text_list({"Żółw", "ŻÓŁW", "żółw ", "Ab"}), (std::vector<std::string>{"Żółw", "Ab"}));
}

TEST(CleanMetadata, RefusesInRuleOrder) {
  const std::string title_rule = "Title cannot be empty";
  const std::string series_rule = "Series position must be a finite, non-negative number";
  const std::string date_rule = "Publication date must look like 1965, 1965-08 or 1965-08-01";
  // Takes the record by value, since clean_metadata changes what it is given and the steps below
  // go on from the same m.
  auto cleaned = [](Metadata m) {
    auto result = clean_metadata(m);
    return result.ok() ? std::string("ok") : result.error().display();
  };
  Metadata m;
  m.title = " \n ";
  // The bad date stays in place while title and series are put right, so each message shows which
  // rule is checked first: title, then series position, then date.
  m.published = "bad";
  EXPECT_EQ(cleaned(m), title_rule);

  m.title = "T";
  m.series_index = std::nan("");  // refused even without a series
  EXPECT_EQ(cleaned(m), series_rule);
  m.series_index = -1;
  EXPECT_EQ(cleaned(m), series_rule);
  // Negative zero is not less than zero, so it passes the series rule and the date is reached.
  m.series_index = -0.0;
  EXPECT_EQ(cleaned(m), date_rule);

  m.published.reset();
  EXPECT_EQ(cleaned(m), "ok");
  // 1965-02-31 passes because the day is not checked against the length of its month, and a blank
  // date counts as none.
  for (std::string date : {"1965", "1965-08", "1965-08-01", "1965-02-31", " 9999-12-31 ", "  "}) {
    m.published = date;
    EXPECT_EQ(cleaned(m), "ok") << date;
  }
  // A month needs two digits, and 0999 is refused although it has four.
  for (std::string date : {"1965-8", "1965-13", "1965-08-32", "0999", "1965 August", "1965-08-01T10:00", "65"}) {
    m.published = date;
    EXPECT_EQ(cleaned(m), date_rule) << date;
  }
}

TEST(MetadataJsonById, AnswersTheStoredTextOrNoRows) {
  test::TempLibrary temp;
  std::int64_t id = test::insert_book(temp.library(), {.metadata = test::titled("T")});
  EXPECT_EQ(*metadata_json_by_id(temp.library(), id), *metadata_json(test::titled("T")));
  // Only one book was inserted, so the next id is free; a missing book is an error here, not an
  // empty answer.
  auto missing = metadata_json_by_id(temp.library(), id + 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "database error: Query returned no rows");
}

}  // namespace
}  // namespace kesta
