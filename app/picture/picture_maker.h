// Making the picture of a cover that the web view shows: the web view never receives a
// cover's own bytes, only a picture made of them, for a card or at a bounded full size
// (kFullSizeLongSide on its longer side). The program never decodes those bytes itself:
// every picture is made by the drawing child kesta-picture (app/picture/child/), started for it
// under the bounds of bounded_child.h, at most pictures_at_once() at once. Here the bytes'
// kind is read by their signature and the child's answer checked; a drawing goes to the
// child with the absolute path of librsvg's rsvg-convert, which the child runs.
// JPEG, PNG, GIF (its first frame), WebP (its first frame) and SVG are read. The picture is
// turned upright as its EXIF orientation says, never enlarged, and is a JPEG, or a PNG
// when it has transparency.
// Any thread; it blocks while the child works, so never call it on the window's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/picture/bounded_child.h"
#include "core/base/result.h"

namespace kesta::picture {

struct Picture {
  std::string bytes;
  std::string mime;  // "image/jpeg" or "image/png"
  int width = 0;
  int height = 0;
};

// The longest side of a cover's full-size picture (the open book panel, the editor).
inline constexpr int kFullSizeLongSide = 2048;

// How `size` bounds the picture:
// - card: the picture fills a card's box `size` pixels wide and half as tall again (the
//   cover's 2:3 shape, where it is shown cropped to fit), so a wide cover is made from
//   the height it is shown at, not from its width; at most 2048 pixels on its longer side;
// - long_side: its longer side (the bounded full size).
enum class Fit { card, long_side };

// Why no picture was made.
enum class PictureFailure {
  not_a_picture,  // no JPEG, PNG, GIF, WebP or SVG by its signature
  damaged,        // the decoder found no whole picture (damaged, cut short, a bad drawing)
  too_large,      // more pixels than the child decodes (64,000,000)
  blank,          // a whole picture that shows nothing: every pixel transparent, or a few
                  // pixels a side (calibre's own guides have a 1 by 1 cover)
  out_of_bounds,  // the child ran out of memory or wrote too much, or ran out of CPU time
                  // or wall clock on a quiet machine
  unavailable,    // the child or rsvg-convert is missing or could not be started
  busy,           // the child ran out of CPU time or wall clock while the machine was busy
                  // (its processor time grows with load and it may wait for a processor),
                  // or the cover needed more memory than its first share and the children's
                  // budget had none free in time: the cover may yet be drawn
  remembered,     // an earlier start found no picture could be made of it and kept no
                  // reason (an older Kesta's marker): the cover's own, reason unknown
};

// Whether the failure is the cover's own, so that the same bytes fail again: what the
// decoder decided, or a bound's end on a quiet machine. Not one a mended program (a child
// that could not start) or a quieter machine may pass.
inline bool is_the_covers_own(PictureFailure failure) {
  return failure != PictureFailure::unavailable && failure != PictureFailure::busy;
}

std::string_view describe(PictureFailure failure);

// The word a failure of the cover's own is remembered by beside the kept copies, and the
// failure a remembered word names (none for a word this program does not write).
std::string_view remembered_word(PictureFailure failure);
std::optional<PictureFailure> failure_remembered_as(std::string_view word);

// Why a child that ended so made no picture; `quiet` says whether the machine was quiet
// while it ran (machine_load.h), which only an end by one of its clocks depends on.
PictureFailure judge_child_end(const ChildFailure& failure, bool quiet);

// Names the drawing child's abilities in what is remembered of the covers it could not
// make a picture of: a child that can do more under another name tries them again.
// (2: JPEG decoded by libjpeg, arithmetic coding too; a GIF's first frame drawn on its
// screen; the ends of a busy machine's clocks no longer taken for the cover's own.)
inline constexpr std::string_view kPictureMaker = "kesta-picture 2";

// The bounds of one picture's child: far more than any real cover needs. Its processor time
// bounds the work; the wall clock, which a busy machine spends too, only ends a child that
// waits, so it is long enough for a large cover drawn while the machine is busy. Its
// address space is the most a child may have, taken from the shared budget below only for
// a cover that could not be drawn in the first share (kFirstShare).
inline constexpr ChildBounds kPictureBounds{std::chrono::milliseconds(30'000)};
// kPictureBounds, each lowered (never raised) by the environment where it names a smaller
// one, so that a test reaches a bound in a second rather than in half a minute:
// KESTA_PICTURE_WALL_MS, KESTA_PICTURE_CPU_SECONDS, KESTA_PICTURE_ADDRESS_MB (which also
// caps the first shares below).
ChildBounds picture_bounds();
// The address space every child starts with: an ordinary cover (a 1200x1800 JPEG or PNG, a
// full-size picture of 2048 pixels) is made in under 48 MB, a drawing by rsvg-convert
// (its threads, its fonts) in under 128; twice that.
inline constexpr std::size_t kFirstShare = std::size_t{128} << 20;
inline constexpr std::size_t kFirstDrawingShare = std::size_t{256} << 20;
// The address space all the children hold at once: as many first shares as children may
// run at once (8), or one child with the most of kPictureBounds and a couple of ordinary
// ones beside it. A cover that needs the most (a progressive JPEG of 7999 by 7999 pixels
// keeps 377 MB of coefficients) waits for it in turn, so six of them cost the machine
// one's memory at a time, not six.
inline constexpr std::size_t kChildrenMemory = std::size_t{1024} << 20;
// The most any file a drawing child writes may hold. The child writes no file (its answer
// goes to a pipe, which is not counted); a decoder taken over that finds a place to write
// (a tmpfs, a memfd, where its confinement leaves one) is ended there, so what it writes
// stays far within the first share it runs in.
inline constexpr std::size_t kPictureFileSize = std::size_t{8} << 20;

// The most bytes a child's answer for a picture `size` pixels fitted as `fit` may hold: its
// head line and a PNG of four bytes a pixel (the largest a picture is encoded to) at the
// most pixels that size allows, with a megabyte to spare. A child that writes more is
// ended, and the program never holds more of its answer.
std::size_t answer_bound(int size, Fit fit);
// At most this many children make pictures at once (the processors the program may run
// on, 2 to 8: a shelf's first start keeps each busy); others wait their turn.
int pictures_at_once();

// The picture of the cover in `bytes` at `size` pixels, as `fit` says. It waits for a
// child's turn, the newest asker first (app/picture/picture_turns.h).
Result<Picture, PictureFailure> make_picture(std::string_view bytes, int size, Fit fit);

inline Result<Picture, PictureFailure> make_card_picture(std::string_view bytes, int width) {
  return make_picture(bytes, width, Fit::card);
}

}  // namespace kesta::picture
