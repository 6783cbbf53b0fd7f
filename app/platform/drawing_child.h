// Drawing an SVG cover into pixels outside the program. No reading of a drawing's text
// tells a real one from a bomb (ten levels of <use> each using the one below ten times,
// an entity bomb inside a data: picture), so a drawing is handed to librsvg's
// rsvg-convert in a child process bounded in address space, CPU time, wall-clock time
// and output size. The drawing goes in on its standard input, so the child has no file
// name to resolve references against and loads nothing from outside the drawing; what
// comes back is a PNG, which the caller decodes as it decodes any other cover. A
// drawing the child cannot finish within its bounds is no picture.
// Any thread; blocks until the child ends, so never on the window's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace kesta::platform {

struct ChildBounds {
  std::chrono::milliseconds wall{10'000};
  int cpu_seconds = 5;
  std::size_t address_space = std::size_t{768} << 20;
  std::size_t output_limit = std::size_t{64} << 20;
};

// Runs the program (argv[0] a path) with `input` on its standard input, its standard
// error on /dev/null, in a process group of its own under `bounds`: its address space
// and CPU time limited by setrlimit, the whole group killed when the wall-clock time
// passes or it writes more than the output limit. Its standard output when it exits
// with 0; otherwise the sentence of why not ("it ran out of time", "it ended with
// status 1", "it was ended by signal 9").
Result<std::string, std::string> run_bounded_child(const std::vector<std::string>& argv, std::string_view input,
                                                   const ChildBounds& bounds);

// The bounds a drawing is drawn within: far more than any real cover needs.
inline constexpr ChildBounds kDrawingBounds{};
// At most this many drawings are drawn at once; others wait their turn.
inline constexpr int kDrawingsAtOnce = 2;

// The drawing fitted within `width` by `height` pixels, its proportions kept, as PNG
// bytes; or why it could not be drawn.
Result<std::string, std::string> draw_svg(std::string_view svg, int width, int height);

}  // namespace kesta::platform
