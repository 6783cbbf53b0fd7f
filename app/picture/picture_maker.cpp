#include "app/picture/picture_maker.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app/picture/child/protocol.h"
#include "app/picture/confinement.h"
#include "app/picture/machine_load.h"
#include "app/picture/picture_turns.h"
#include "app/picture/testing.h"
#include "core/files/image_kind.h"

namespace kesta::picture {

namespace {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> started{0};

PictureTurns& picture_turns() {
  static PictureTurns turns(pictures_at_once());
  return turns;
}

MemoryBudget& children_memory() {
  static MemoryBudget budget(kChildrenMemory);
  return budget;
}

// Whether a child that ran in its first share may have failed for want of memory: a
// decoder whose allocation failed aborts (a crash), says so (libjpeg) or says the picture
// could not be read.
bool may_want_memory(const ChildFailure& failure) {
  return failure.end == ChildEnd::crashed ||
         (failure.end == ChildEnd::exited &&
          (failure.status == picture_child::kDamaged || failure.status == picture_child::kOutOfMemory));
}

// kesta-picture beside the running program (where a package installs it), or where this
// build made it (the tests and benchmarks of a build folder).
std::optional<std::string> picture_program() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    fs::path beside = self.parent_path() / "kesta-picture";
    if (::access(beside.c_str(), X_OK) == 0) return beside.string();
  }
#ifdef KESTA_PICTURE_BUILT_AT
  if (::access(KESTA_PICTURE_BUILT_AT, X_OK) == 0) return std::string(KESTA_PICTURE_BUILT_AT);
#endif
  return std::nullopt;
}

const char* kind_argument(ImageKind kind) {
  switch (kind) {
    case ImageKind::jpeg:
      return "jpeg";
    case ImageKind::png:
      return "png";
    case ImageKind::gif:
      return "gif";
    case ImageKind::webp:
      return "webp";
    case ImageKind::svg:
      return "svg";
  }
  return "";
}

// Why the child made no picture. An end by its CPU time or wall clock is the cover's own
// only when the machine was quiet while the child ran (machine_load.h); else the machine
// was busy and the cover is tried again later.
PictureFailure failure_of(const ChildFailure& failure, bool quiet) {
  switch (failure.end) {
    case ChildEnd::not_started:
      return PictureFailure::unavailable;
    case ChildEnd::out_of_time:
      return quiet ? PictureFailure::out_of_bounds : PictureFailure::busy;
    case ChildEnd::out_of_limits:
      // SIGXCPU at the CPU time's soft limit, SIGKILL at its hard limit (or from the
      // kernel short of memory): processor time a busy machine inflates.
      return quiet ? PictureFailure::out_of_bounds : PictureFailure::busy;
    case ChildEnd::over_output:
      return PictureFailure::out_of_bounds;
    case ChildEnd::over_file_size:
      // What it wrote was memory as much as what it allocated (a file on a tmpfs, a memfd):
      // judged as a child past its memory, the cover's own on any machine. Not tried again
      // with a larger share: the file-size limit is the same in every share.
      return PictureFailure::out_of_bounds;
    case ChildEnd::crashed:
      // A decoder that could not allocate aborts its process: memory it may not have.
      return PictureFailure::out_of_bounds;
    case ChildEnd::exited:
      if (failure.status == picture_child::kTooLarge) return PictureFailure::too_large;
      if (failure.status == picture_child::kBlank) return PictureFailure::blank;
      if (failure.status == picture_child::kOutOfMemory) return PictureFailure::out_of_bounds;
      if (failure.status == picture_child::kUnavailable || failure.status == picture_child::kUsage)
        return PictureFailure::unavailable;
      return PictureFailure::damaged;
  }
  return PictureFailure::damaged;
}

bool ended_by_a_clock(const ChildFailure& failure) {
  return failure.end == ChildEnd::out_of_time || failure.end == ChildEnd::out_of_limits;
}

// A bound from the environment when it names a positive number below `bound`.
template <class Number>
Number lowered(const char* name, Number bound) {
  const char* text = std::getenv(name);
  if (text == nullptr) return bound;
  long long value = 0;
  auto [end, error] = std::from_chars(text, text + std::strlen(text), value);
  if (error != std::errc() || *end != '\0' || value <= 0 || value >= static_cast<long long>(bound)) return bound;
  return static_cast<Number>(value);
}

// The child's answer: "MIME WIDTH HEIGHT\n" and the picture, whose signature must be the
// kind it names.
std::optional<Picture> read_answer(std::string answer) {
  std::size_t line = answer.find('\n');
  if (line == std::string::npos || line > 64) return std::nullopt;
  std::string_view head(answer.data(), line);
  Picture made;
  std::size_t first = head.find(' ');
  std::size_t second = first == std::string_view::npos ? first : head.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  made.mime = std::string(head.substr(0, first));
  auto number = [](std::string_view text, int& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value > 0;
  };
  if (!number(head.substr(first + 1, second - first - 1), made.width) || !number(head.substr(second + 1), made.height))
    return std::nullopt;
  answer.erase(0, line + 1);
  std::optional<ImageKind> kind = image_kind_of_bytes(answer);
  if (!(made.mime == "image/jpeg" && kind == ImageKind::jpeg) && !(made.mime == "image/png" && kind == ImageKind::png))
    return std::nullopt;
  made.bytes = std::move(answer);
  return made;
}

}  // namespace

std::string_view describe(PictureFailure failure) {
  switch (failure) {
    case PictureFailure::not_a_picture:
      return "it is no JPEG, PNG, GIF, WebP or SVG";
    case PictureFailure::damaged:
      return "it is damaged or cut short";
    case PictureFailure::too_large:
      return "it has more pixels than are decoded";
    case PictureFailure::blank:
      return "it shows nothing: it is transparent or a few pixels a side";
    case PictureFailure::out_of_bounds:
      return "it could not be drawn within its bounds";
    case PictureFailure::unavailable:
      return "the drawing child could not be started";
    case PictureFailure::busy:
      return "the machine was too busy to draw it in time";
    case PictureFailure::remembered:
      return "an earlier start found that no picture can be made of it";
  }
  return "it could not be drawn";
}

namespace {

// Written into the markers on disk: a word, once written, keeps its meaning.
constexpr std::pair<PictureFailure, std::string_view> kRememberedWords[] = {
    {PictureFailure::not_a_picture, "not-a-picture"}, {PictureFailure::damaged, "damaged"},
    {PictureFailure::too_large, "too-large"},         {PictureFailure::blank, "blank"},
    {PictureFailure::out_of_bounds, "out-of-bounds"},
};

}  // namespace

std::string_view remembered_word(PictureFailure failure) {
  for (const auto& [known, word] : kRememberedWords)
    if (known == failure) return word;
  return "unknown";
}

std::optional<PictureFailure> failure_remembered_as(std::string_view word) {
  for (const auto& [known, named] : kRememberedWords)
    if (named == word) return known;
  return std::nullopt;
}

PictureFailure judge_child_end(const ChildFailure& failure, bool quiet) { return failure_of(failure, quiet); }

ChildBounds picture_bounds() {
  ChildBounds bounds = kPictureBounds;
  bounds.file_size = kPictureFileSize;
  bounds.wall = std::chrono::milliseconds(lowered<long long>("KESTA_PICTURE_WALL_MS", bounds.wall.count()));
  bounds.cpu_seconds = lowered<int>("KESTA_PICTURE_CPU_SECONDS", bounds.cpu_seconds);
  bounds.address_space = lowered<std::size_t>("KESTA_PICTURE_ADDRESS_MB", bounds.address_space >> 20) << 20;
  return bounds;
}

Result<Picture, PictureFailure> make_picture(std::string_view bytes, int size, Fit fit) {
  if (size <= 0) return fail(PictureFailure::damaged);
  std::optional<ImageKind> kind = image_kind_of_bytes(bytes);
  if (!kind) return fail(PictureFailure::not_a_picture);
  static const std::optional<std::string> program = picture_program();
  if (!program) return fail(PictureFailure::unavailable);
  std::vector<std::string> argv = {*program, kind_argument(*kind), std::to_string(size),
                                   fit == Fit::card ? "card" : "long_side"};
  if (kind == ImageKind::svg) {
    static const std::optional<std::string> rsvg_convert = find_program_absolute("rsvg-convert");
    if (!rsvg_convert) return fail(PictureFailure::unavailable);
    argv.push_back(*rsvg_convert);
  }
  const ConfinedCommand command = confined_command(picture_confinement(), argv);
  const ChildBounds most = picture_bounds();
  ChildBounds bounds = most;
  bounds.output_limit = answer_bound(size, fit);
  bounds.signal_as_status = command.signal_as_status;
  bounds.address_space = std::min(kind == ImageKind::svg ? kFirstDrawingShare : kFirstShare, most.address_space);
  bool wanted_memory = false;
  std::optional<ProcessorTicks> before;
  Result<std::string, ChildFailure> answer = [&]() -> Result<std::string, ChildFailure> {
    PictureTurns::Turn turn = picture_turns().take();
    ++started;
    before = processor_ticks();
    {
      std::optional<MemoryBudget::Share> share = children_memory().take_within(bounds.address_space, bounds.wall);
      if (!share) {
        wanted_memory = true;
        return fail(ChildFailure{});
      }
      Result<std::string, ChildFailure> first = run_bounded_child(command.argv, bytes, bounds);
      if (first || !may_want_memory(first.error())) return first;
    }
    // Again with the most a child may have, when the budget has it free in time.
    bounds.address_space = most.address_space;
    std::optional<MemoryBudget::Share> share = children_memory().take_within(bounds.address_space, bounds.wall);
    if (!share) {
      wanted_memory = true;
      return fail(ChildFailure{});
    }
    before = processor_ticks();
    return run_bounded_child(command.argv, bytes, bounds);
  }();
  if (wanted_memory) return fail(PictureFailure::busy);
  if (!answer) {
    bool quiet = false;
    if (ended_by_a_clock(answer.error())) {
      const std::optional<ProcessorTicks> after = processor_ticks();
      quiet = before && after && ran_on_a_quiet_machine(answer.error(), *before, *after, ::sysconf(_SC_CLK_TCK));
    }
    const PictureFailure failure = failure_of(answer.error(), quiet);
    // How a child the cover is blamed for ended, for whoever reads why a cover shows none.
    if (failure == PictureFailure::out_of_bounds)
      std::fprintf(stderr, "a drawing child failed: %s, after %.1f s of processor time in %.1f s%s\n",
                   describe(answer.error()).c_str(), answer.error().cpu_seconds, answer.error().wall_seconds,
                   quiet ? " on a quiet machine" : "");
    return fail(failure);
  }
  std::optional<Picture> made = read_answer(std::move(answer).value());
  if (!made) return fail(PictureFailure::damaged);
  return std::move(*made);
}

std::size_t answer_bound(int size, Fit fit) {
  const std::size_t asked = static_cast<std::size_t>(std::max(size, 1));
  // A card's picture fills its box: its shorter side is at most the box's height, its longer
  // at most kFullSizeLongSide; a long_side picture is at most `size` square.
  const std::size_t longer = fit == Fit::card ? static_cast<std::size_t>(kFullSizeLongSide) : asked;
  const std::size_t shorter = fit == Fit::card ? std::min(longer, (asked * 3 + 1) / 2) : asked;
  return longer * shorter * 4 + (std::size_t{1} << 20);
}

int pictures_at_once() {
  // The processors this process may run on (a program pinned to two of eight has two),
  // which the standard library's count of the machine's does not tell.
  cpu_set_t usable;
  CPU_ZERO(&usable);
  int processors = ::sched_getaffinity(0, sizeof usable, &usable) == 0
                       ? CPU_COUNT(&usable)
                       : static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(processors, 2, 8);
}

int pictures_being_made() { return picture_turns().held(); }

std::uint64_t pictures_started() { return started.load(); }

}  // namespace kesta::picture
