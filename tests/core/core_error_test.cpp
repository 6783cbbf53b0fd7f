/*
 * Pins the exact wording an error gives for display and for debugging, then checks that a failure
 * travels out through TRY. The display texts run from a table, while half and quarter give TRY a
 * chain of two calls to carry an error through. The tests share no state, so their order does not
 * matter.
 */
#include "core/base/core_error.h"

#include <gtest/gtest.h>

namespace kesta {
namespace {

TEST(CoreError, DisplayTexts) {
  struct Case {
    CoreError error;
    const char* display;
  } cases[] = {
      {CoreError::io("No such file or directory (os error 2)"), "io error: No such file or directory (os error 2)"},
      {CoreError::db("Query returned no rows"), "database error: Query returned no rows"},
      {CoreError::zip("specified file not found in archive"), "archive error: specified file not found in archive"},
      {CoreError::xml("bad tag"), "xml error: bad tag"},
      {CoreError::json("missing field `title` at line 1 column 2"),
       "json error: missing field `title` at line 1 column 2"},
      {CoreError::unsupported("docx"), "unsupported format: docx"},
      {CoreError::not_found("book 7"), "not found: book 7"},
      {CoreError::invalid("Title cannot be empty"), "Title cannot be empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

TEST(CoreError, OsErrorTextAndDebugForm) {
  // The number in the text is the errno value: on Linux ENOENT is 2, and permission_denied stands
  // for EACCES, 13.
  EXPECT_EQ(io_error_from_errno(ENOENT).display(), "io error: No such file or directory (os error 2)");
  EXPECT_EQ(io_error(std::make_error_code(std::errc::permission_denied)).display(),
            "io error: Permission denied (os error 13)");
  EXPECT_EQ(CoreError::invalid("say \"hi\"").debug(), "Invalid(\"say \\\"hi\\\"\")");
  EXPECT_EQ(CoreError::xml("line\nbreak").debug(), "Xml(\"line\\nbreak\")");
  EXPECT_TRUE(CoreError::db("x").has_cause());
  EXPECT_FALSE(CoreError::not_found("x").has_cause());
}

Result<int> half(int n) {
  if (n % 2) return fail(CoreError::invalid("odd"));
  return n / 2;
}
Result<int> quarter(int n) {
  // A failure returns from quarter at once, otherwise TRY yields the value: 8 gives 4, then 2,
  // while 6 gives 3, which the second half refuses as odd.
  int h = TRY(half(n));
  return TRY(half(h));
}

TEST(Result, TryPassesErrorsOn) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error().display(), "odd");
}

}  // namespace
}  // namespace kesta
