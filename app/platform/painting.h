// How the web view paints. Without a GPU, WebKit's GPU painting runs on a software
// implementation of OpenGL, which here paints a changed frame about twice as slowly as
// WebKit's own CPU painting, scrolls at half the rate and holds a third more memory (see
// bench/library_window_bench.sh). So where the machine has no GPU the program asks for
// CPU painting, unless the user's environment chose already.
#pragma once

#include <filesystem>

namespace kesta::platform {

// The environment variable WebKit reads for CPU painting.
inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// True when `devices` (the kernel's folder of graphics devices, /dev/dri) holds no
// render node: no GPU can paint.
bool lacks_gpu(const std::filesystem::path& devices);

// Sets the variable to "1" when the machine lacks a GPU and the variable is not set.
// Call before any other thread starts and before the web view's processes do (they
// inherit the environment): the environment is not safe to change later.
void prefer_cpu_painting_without_gpu(const std::filesystem::path& devices = "/dev/dri");

}  // namespace kesta::platform
