#include "app/platform/drawing_child.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"
#include "tests/support/tool_run.h"

namespace kesta::platform {
namespace {

// Each bound ends a child that would go on: its CPU time, its address space, the
// wall-clock time and the size of its output. The answer is the state it ended in.
TEST(DrawingChild, EachBoundEndsTheChild) {
  ChildBounds tight;
  tight.cpu_seconds = 1;
  tight.wall = std::chrono::milliseconds(60'000);
  tight.address_space = std::size_t{256} << 20;
  tight.output_limit = std::size_t{1} << 20;
  ChildBounds short_wall = tight;
  short_wall.wall = std::chrono::milliseconds(300);
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    ChildBounds bounds;
    const char* sentence;
  };
  const Case cases[] = {
      {"a loop without end", {"/bin/sh", "-c", "while :; do :; done"}, tight, "it ran out of time or memory"},
      {"more memory than allowed",
       {"/usr/bin/python3", "-c", "b = bytearray(1 << 30)"},
       tight,
       "it ended with status 1"},
      {"a wait without end", {"/bin/sleep", "600"}, short_wall, "it ran out of time"},
      {"output without end", {"/usr/bin/yes"}, tight, "it wrote more than its output limit"},
      {"a failure", {"/bin/false"}, tight, "it ended with status 1"},
      {"a program that does not exist", {"/nonexistent/program"}, tight, "it ended with status 127"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<std::string, std::string> run = run_bounded_child(c.argv, "", c.bounds);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error(), c.sentence);
  }
}

TEST(DrawingChild, HandsItsInputAndTakesItsOutput) {
  std::string input(3 << 20, 'x');  // more than a pipe holds
  Result<std::string, std::string> echoed = run_bounded_child({"/bin/cat"}, input, ChildBounds{});
  ASSERT_TRUE(echoed.ok()) << echoed.error();
  EXPECT_EQ(*echoed, input);
  // A child that ends without reading its input is no failure of the program.
  Result<std::string, std::string> unread = run_bounded_child({"/bin/true"}, input, ChildBounds{});
  EXPECT_TRUE(unread.ok()) << unread.error();
}

TEST(DrawingChild, DrawsADrawingIntoAPng) {
  Result<std::string, std::string> drawn = draw_svg(test::illustrator_svg(), 200, 200);
  ASSERT_TRUE(drawn.ok()) << drawn.error();
  test::ImageFacts facts = test::identify_image(*drawn);
  ASSERT_TRUE(facts.read);
  EXPECT_EQ(facts.format, "PNG");
  EXPECT_LE(facts.width, 200);
  EXPECT_EQ(facts.height, 200);
}

// A drawing that refers to a file outside it is drawn without it: the child reads the
// drawing from its input and has no folder to resolve a reference against.
TEST(DrawingChild, LoadsNothingFromOutsideTheDrawing) {
  test::TempFolder folder;
  test::write_file(folder / "red.png", test::drawn_image("-size 10x10 xc:red", "png"));
  std::string outside =
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='10' height='10'>"
      "<image width='10' height='10' xlink:href='file://" +
      (folder / "red.png").string() + "'/></svg>";
  Result<std::string, std::string> drawn = draw_svg(outside, 10, 10);
  ASSERT_TRUE(drawn.ok()) << drawn.error();
  EXPECT_LT(test::pixel_of(*drawn, 5, 5).red, 128);
  // The same drawing beside its picture, drawn from the file by rsvg-convert itself,
  // shows it: the reference is one librsvg would follow given a file.
  test::write_file(folder / "outside.svg", outside);
  test::ToolRun direct = test::run_tool("rsvg-convert " + test::quoted(folder / "outside.svg") + " -o " +
                                        test::quoted(folder / "direct.png"));
  ASSERT_EQ(direct.status, 0) << direct.output;
  EXPECT_GT(test::pixel_of(test::read_file(folder / "direct.png"), 5, 5).red, 200);
}

}  // namespace
}  // namespace kesta::platform
