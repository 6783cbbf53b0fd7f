// A real small file system for tests of full disks: a tmpfs of a few MB mounted in a
// private mount namespace of a child process (as root, or in a user namespace where the
// system allows them), seen by that process alone. For tests; one child at a time.
#pragma once

#include <sys/mount.h>

#include <cstdint>
#include <filesystem>
#include <functional>

namespace kesta::test {

// The child's exit status when no private mount can be made here: the test is skipped.
inline constexpr int kNoPrivateDisk = 77;

// Runs `work` in a child process with a tmpfs of `size` ("4m") mounted at `at` (which
// `work` may mount again read-only); answers its exit status: 0 when `work` left no
// failure of the running test, 1 when it did, kNoPrivateDisk, or -1 when it was killed.
int on_small_disk(const std::filesystem::path& at, const char* size, const std::function<void()>& work);

// Fills the disk of `filler`'s folder with that file until at most `left` bytes are free.
void fill_disk(const std::filesystem::path& filler, std::uint64_t left);

}  // namespace kesta::test
