#include "app/platform/painting.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace kesta::platform {

bool lacks_gpu(const std::filesystem::path& devices) {
  std::error_code error;
  std::filesystem::directory_iterator entries(devices, error);
  if (error) return true;
  for (const std::filesystem::directory_entry& entry : entries) {
    // Render nodes (renderD128, …) are what GPU painting opens; card nodes alone
    // (a display without acceleration) do not paint.
    if (entry.path().filename().string().starts_with("renderD")) return false;
  }
  return true;
}

void prefer_cpu_painting_without_gpu(const std::filesystem::path& devices) {
  if (std::getenv(kCpuPaintingVariable) != nullptr || !lacks_gpu(devices)) return;
  setenv(kCpuPaintingVariable, "1", 0);
}

}  // namespace kesta::platform
