// kesta-picture: the drawing child. The program starts it for every cover picture it
// makes, under the limits of its bounded child (app/picture/bounded_child.h), and never
// decodes a cover's bytes itself.
//
//     kesta-picture KIND SIZE FIT [RSVG-CONVERT]
//
// KIND is jpeg, png, gif, webp or svg (the program told it by the bytes' signature), SIZE
// the size in pixels, FIT card or long_side (app/picture/child/scale_picture.h), and for svg the
// absolute path of librsvg's rsvg-convert. The cover's bytes come on standard input; on
// standard output goes one line "MIME WIDTH HEIGHT" and the picture's bytes. The exit
// status says what else happened: kDamaged, kTooLarge, kBlank, kOutOfMemory, kUnavailable (in
// app/picture/child/protocol.h).
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/picture/child/picture_cuts.h"
#include "app/picture/child/protocol.h"
#include "app/picture/child/scale_picture.h"
#include "app/picture/child/gif_first_frame.h"

namespace {

using namespace kesta::picture_child;

// Everything on `fd` until its end, or nothing past `limit` bytes.
std::optional<std::string> read_all(int fd, std::size_t limit) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return bytes;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (bytes.size() + static_cast<std::size_t>(got) > limit) return std::nullopt;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t done = ::write(fd, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  return true;
}

// The drawing drawn by rsvg-convert within `box` by `box` pixels, its proportions kept, as
// PNG bytes. rsvg-convert reads the drawing from a pipe on its standard input, so it has no
// file name to resolve references against (a pipe, not a memory file: a memfd is memory no
// limit counts, and the confinement refuses it); a process of this child's writes the
// drawing into the pipe while rsvg-convert reads it. Both live in this child's process
// group under the limits this child inherited, and die with this child.
std::optional<std::string> draw(const char* rsvg_convert, std::string_view svg, int box, int& status) {
  status = kDamaged;
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    status = kUnavailable;
    return std::nullopt;
  }
  const pid_t parent = ::getpid();
  const pid_t writer = ::fork();
  if (writer < 0) {
    status = kUnavailable;
    return std::nullopt;
  }
  if (writer == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    ::close(in[0]);
    ::close(out[0]);
    ::close(out[1]);
    ::_exit(write_all(in[1], svg) ? 0 : 1);
  }
  ::close(in[1]);
  const std::string width = "--width=" + std::to_string(box);
  const std::string height = "--height=" + std::to_string(box);
  pid_t pid = ::fork();
  if (pid < 0) {
    status = kUnavailable;
    return std::nullopt;
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    const char* argv[] = {rsvg_convert, "--format=png", width.c_str(), height.c_str(), "--keep-aspect-ratio", nullptr};
    ::execv(rsvg_convert, const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  std::optional<std::string> png = read_all(out[0], kMaxDrawnBytes);
  ::close(out[0]);
  if (!png) ::kill(pid, SIGKILL);
  // A writer whose reader stopped reading waits no longer than the drawing.
  ::kill(writer, SIGKILL);
  while (::waitpid(writer, nullptr, 0) < 0 && errno == EINTR) {
  }
  int ended = 0;
  while (::waitpid(pid, &ended, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(ended) && WEXITSTATUS(ended) == 127) status = kUnavailable;
  // rsvg-convert ended by its own CPU time (each process has its own): this child ends the
  // same way, so the program judges the clock's end as it judges this child's own, and a
  // busy machine's end is not taken for a damaged drawing.
  if (WIFSIGNALED(ended) && (WTERMSIG(ended) == SIGXCPU || WTERMSIG(ended) == SIGKILL)) {
    ::signal(SIGXCPU, SIG_DFL);
    ::raise(SIGXCPU);
  }
  if (!png || !WIFEXITED(ended) || WEXITSTATUS(ended) != 0) return std::nullopt;
  if (!png->starts_with("\x89PNG\r\n\x1A\n")) return std::nullopt;
  return png;
}

int run(int argc, char** argv) {
  if (argc < 4) return kUsage;
  const std::string_view kind = argv[1];
  int size = 0;
  const std::string_view size_text = argv[2];
  auto [end, error] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
  if (error != std::errc() || end != size_text.data() + size_text.size() || size <= 0 || size > 16384) return kUsage;
  const std::string_view fit_text = argv[3];
  if (fit_text != "card" && fit_text != "long_side") return kUsage;
  const Fit fit = fit_text == "card" ? Fit::card : Fit::long_side;

  std::optional<std::string> bytes = read_all(0, kMaxInputBytes);
  if (!bytes) return kDamaged;
  std::string picture;
  const char* format = nullptr;
  std::optional<Canvas> canvas;
  if (kind == "jpeg") {
    format = "jpeg";
    picture = std::move(*bytes);
  } else if (kind == "png") {
    format = "png";
    picture = png_without_text(*bytes);
  } else if (kind == "gif") {
    format = "gif";
    std::optional<std::string> first = gif_first_frame(*bytes);
    if (!first) return kDamaged;
    // The frame is decoded alone, so that its own rows tell whether it came whole, and
    // drawn on its screen after.
    std::optional<GifFrame> frame = gif_frame_alone(*first);
    if (!frame) return kDamaged;
    canvas = Canvas{frame->screen_width, frame->screen_height, frame->left, frame->top};
    picture = std::move(frame->bytes);
  } else if (kind == "webp") {
    format = "webp";
    picture = webp_first_frame(*bytes);
  } else if (kind == "svg") {
    if (argc < 5 || argv[4][0] != '/') return kUsage;
    // A card's drawing is drawn within a square four times the card's width (a wide one
    // then still covers the card's height); a full-size one within the full size.
    const int box = fit == Fit::card ? std::min(size * 4, kLongestCardSide) : size;
    int status = kDamaged;
    std::optional<std::string> drawn = draw(argv[4], *bytes, box, status);
    if (!drawn) return status;
    format = "png";
    picture = std::move(*drawn);
  } else {
    return kUsage;
  }
  bytes.reset();
  Made made = scale_picture(picture, format, size, fit, canvas ? &*canvas : nullptr);
  if (made.outcome == Outcome::too_large) return kTooLarge;
  if (made.outcome == Outcome::blank) return kBlank;
  if (made.outcome == Outcome::out_of_memory) return kOutOfMemory;
  if (made.outcome != Outcome::made) return kDamaged;
  const std::string head = made.mime + " " + std::to_string(made.width) + " " + std::to_string(made.height) + "\n";
  if (!write_all(1, head) || !write_all(1, made.bytes)) return kDamaged;
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
