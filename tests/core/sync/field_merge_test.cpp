/*
 * The tests fix the rules by which two versions of a log entry become one. Numbers are normalized
 * first, so that 1.0 and 1 count as the same value. Then each field goes to the newer stamp, and
 * equal stamps are settled by the order of the values' JSON texts. When two books or collections
 * are merged, the survivor takes in the other's fields by the same rules, and the other is left
 * with a link to it.
 */
#include "core/sync/field_merge.h"

#include <gtest/gtest.h>

namespace kesta::sync {
namespace {

// A failed read is reported and answered with null, so the remaining rows of a table still run.
Json parsed(std::string_view text) {
  auto value = read_json(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(value).value() : Json();
}

LogFields fields_of(std::string_view text) {
  auto fields = parse_log_fields(text);
  EXPECT_TRUE(fields.ok()) << text;
  return fields.ok() ? std::move(fields).value() : LogFields();
}

TEST(SyncNormalizeValue, NumbersBecomeIntegersOrSixDecimalDoubles) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // A double that is whole becomes an integer below 9000000000000000 in size and stays a double
  // from there on. Others are rounded to six decimals: 0.1234567 gives 0.123457. Rounding comes
  // after the test for wholeness, so 1.9999999 ends as the double 2.0 and not as 2. The text "1.0"
  // is no number and stays.
  const Case cases[] = {
      {"1.0", "1"},
      {"-3.0", "-3"},
      {"-0.0", "0"},
      {"7", "7"},
      {"8999999999999999", "8999999999999999"},
      {"9000000000000000", "9000000000000000.0"},
      {"-9000000000000000", "-9000000000000000.0"},
      {"0.1234567", "0.123457"},
      {"0.0000002", "0.0"},
      {"1.9999999", "2.0"},
      {"2.5", "2.5"},
      {"1e303", "null"},
      {R"({"b":1.5,"a":2.0})", R"({"a":2,"b":1.5})"},
      {R"(["x",3.0,true,null,{"z":[0.33333333]}])", R"(["x",3,true,null,{"z":[0.333333]}])"},
      {R"("1.0")", R"("1.0")"},
  };
  for (const Case& c : cases) EXPECT_EQ(write_json(normalize_value(parsed(c.in))), c.out) << c.in;

  // The three number kinds: zero and up, below zero, floating point.
  EXPECT_TRUE(normalize_value(parsed("-0.0")).is_number_unsigned());
  // The JSON library answers true here for signed and unsigned integers alike, so only the next
  // check shows that -2 is the signed kind.
  EXPECT_TRUE(normalize_value(parsed("-2.0")).is_number_integer());
  EXPECT_FALSE(normalize_value(parsed("-2.0")).is_number_unsigned());
  // A tiny value rounded to zero stays a double, while -0.0 was whole from the start and became an
  // integer.
  EXPECT_TRUE(normalize_value(parsed("0.0000002")).is_number_float());
}

TEST(SyncTextOrder, BytesThenLength) {
  // The first differing byte decides; the length counts only when one text begins with the other.
  EXPECT_TRUE(text_greater("abd", "abc"));
  EXPECT_TRUE(text_greater("abc", "ab"));
  // Equal texts are not greater, so in a merge the local value stays.
  EXPECT_FALSE(text_greater("ab", "ab"));
  EXPECT_TRUE(text_greater("\xC3\xA9", "z"));  // bytes compare unsigned
  // The digit 5 is the byte 35 in hex and the quotation mark is 22.
  EXPECT_TRUE(text_greater("5", "\"5\""));     // a number's text sorts above a string's
}

TEST(SyncMergeFields, NewerStampWinsEqualStampsTheGreaterText) {
  struct Case {
    const char* what;
    std::string_view local;
    std::string_view received;
    bool mark_dirty;
    // This is about values and touched is about the entry: stamp 999 replaced by 1000 on the same
    // value "v" touches the entry without changing it.
    bool changed;
    bool touched;
    std::string_view result;
    // A field taken from the received side loses its dirty mark unless mark_dirty is set, in which
    // case it gets one. A local field that wins, or that the other side lacks, keeps its mark.
    std::string_view dirty;
  };
  // The local field "x" is dirty before every merge.
  const Case cases[] = {
      {"newer stamp, same value", R"({"x":["v",999]})", R"({"x":["v",1000]})", false, false, true,
       R"({"x":["v",1000]})", "[]"},
      {"older stamp ignored although dirty", R"({"x":["a",1000]})", R"({"x":["b",999]})", false, false, false,
       R"({"x":["a",1000]})", R"(["x"])"},
      {"equal stamps, abd over abc", R"({"x":["abc",5]})", R"({"x":["abd",5]})", false, true, true,
       R"({"x":["abd",5]})", "[]"},
      {"equal stamps, the longer text on a common prefix", R"({"x":["ab",5]})", R"({"x":["abc",5]})", false, true, true,
       R"({"x":["abc",5]})", "[]"},
      {"equal stamps and values", R"({"x":["ab",5]})", R"({"x":["ab",5]})", false, false, false, R"({"x":["ab",5]})",
       R"(["x"])"},
      {"number 5 stays over string 5", R"({"x":[5,5]})", R"({"x":["5",5]})", false, false, false, R"({"x":[5,5]})",
       R"(["x"])"},
      {"true over false", R"({"x":[false,5]})", R"({"x":[true,5]})", false, true, true, R"({"x":[true,5]})", "[]"},
      {"true stays over null", R"({"x":[true,5]})", R"({"x":[null,5]})", false, false, false, R"({"x":[true,5]})",
       R"(["x"])"},
      {"received 1.0 equals a local 1", R"({"x":[1,5]})", R"({"x":[1.0,6]})", false, false, true, R"({"x":[1,6]})",
       "[]"},
      {"equal stamps, 1.0 is 1 once normalized", R"({"x":[1,5]})", R"({"x":[1.0,5]})", false, false, false,
       R"({"x":[1,5]})", R"(["x"])"},
      {"equal stamps, 2 over 1.5", R"({"x":[1.5,5]})", R"({"x":[2,5]})", false, true, true, R"({"x":[2,5]})", "[]"},
      {"a missing field is always taken", R"({"x":["a",9]})", R"({"y":[0.1234567,1]})", true, true, true,
       R"({"x":["a",9],"y":[0.123457,1]})", R"(["x","y"])"},
      {"objects stored normalized", R"({"x":["a",9]})", R"({"o":[{"b":1.5,"a":2.0},1]})", false, true, true,
       R"({"o":[{"a":2,"b":1.5},1],"x":["a",9]})", R"(["x"])"},
      {"huge numbers", R"({"x":["a",9]})", R"({"n":[9000000000000000,1],"m":[1e303,1]})", false, true, true,
       R"({"m":[null,1],"n":[9000000000000000.0,1],"x":["a",9]})", R"(["x"])"},
      {"taken with mark_dirty", R"({"x":["a",1]})", R"({"x":["b",2]})", true, true, true, R"({"x":["b",2]})",
       R"(["x"])"},
  };
  for (const Case& c : cases) {
    // The entry is built anew for each case, so touched can only come from the merge below.
    LogEntry entry{fields_of(c.local), {"x"}, false};
    bool changed = merge_fields(entry, fields_of(c.received), c.mark_dirty);
    EXPECT_EQ(changed, c.changed) << c.what;
    EXPECT_EQ(entry.touched, c.touched) << c.what;
    EXPECT_EQ(log_fields_text(entry.fields), c.result) << c.what;
    EXPECT_EQ(dirty_names_text(entry.dirty), c.dirty) << c.what;
  }
}

TEST(SyncMergeBooks, SmallerUuidSurvivesAndTheOtherPointsIntoIt) {
  struct Case {
    std::string_view a, b, survivor;
  };
  // The order is by bytes: "ab" comes before the longer "abc", and "A1" before "a1" because
  // capitals have the lower codes.
  for (const Case& c : {Case{"b1", "a1", "a1"}, Case{"abc", "ab", "ab"}, Case{"a1", "A1", "A1"}}) {
    SyncLog log;
    // The log is empty, so the choice rests on the two uuids alone and needs no entries.
    auto [survivor, loser] = merge_books(log, kKindCollection, c.a, c.b, 100);
    EXPECT_EQ(survivor, c.survivor);
    EXPECT_EQ(loser, c.a == c.survivor ? c.b : c.a);
  }

  SyncLog log;
  log.entries[{"collection", "a"}] = LogEntry{fields_of(R"({"name":["Old",50],"m:x":[true,10]})"), {}, false};
  log.entries[{"collection", "b"}] =
      LogEntry{fields_of(R"({"name":["New",60],"m:y":[true,10],"into":["z",500]})"), {}, false};
  // The smaller uuid is given second, which must not matter.
  auto [survivor, loser] = merge_books(log, kKindCollection, "b", "a", 100);
  ASSERT_EQ(survivor, "a");
  const LogEntry& kept = *find_entry(log, "collection", "a");
  // Every field of the loser takes part, its old "into" too.
  EXPECT_EQ(log_fields_text(kept.fields), R"({"into":["z",500],"m:x":[true,10],"m:y":[true,10],"name":["New",60]})");
  // Only what came from the loser is dirty: "New" with stamp 60 beat "Old" with 50, and "into" and
  // "m:y" were not there before. The survivor's own "m:x" is not marked.
  EXPECT_EQ(kept.dirty, (DirtyNames{"into", "m:y", "name"}));
  const LogEntry& gone = *find_entry(log, "collection", "b");
  // The loser's old link to "z" is overwritten, though the survivor has just taken it over.
  EXPECT_EQ(gone.fields.at("into").value, Json("a"));
  EXPECT_EQ(gone.fields.at("into").stamp, 501);  // above its old stamp, also when now is lower
  EXPECT_TRUE(gone.dirty.contains("into"));
  EXPECT_TRUE(gone.touched);
}

}  // namespace
}  // namespace kesta::sync
