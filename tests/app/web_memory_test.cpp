#include <gtest/gtest.h>

#include "app/platform/gtk/gtk_host.h"

namespace kesta::platform::gtk {
namespace {

// WebKit's setters refuse a value that breaks its rules (each threshold above the one
// before, the strict one below the limit, a kill threshold of 0 or above the strict one)
// with only a warning, leaving its default. The settings read back are what the web
// process gets: a release from 400 MB of private memory, measured every 10 s, and no kill.
TEST(WebMemory, WebKitTakesEverySetting) {
  WebKitMemoryPressureSettings* settings = web_process_memory_settings();
  const double limit = webkit_memory_pressure_settings_get_memory_limit(settings);
  EXPECT_EQ(limit, 1000);
  EXPECT_DOUBLE_EQ(limit * webkit_memory_pressure_settings_get_strict_threshold(settings), 400);
  EXPECT_LT(webkit_memory_pressure_settings_get_conservative_threshold(settings),
            webkit_memory_pressure_settings_get_strict_threshold(settings));
  EXPECT_EQ(webkit_memory_pressure_settings_get_kill_threshold(settings), 0);
  EXPECT_EQ(webkit_memory_pressure_settings_get_poll_interval(settings), 10);

  WebKitMemoryPressureSettings* copy = webkit_memory_pressure_settings_copy(settings);
  EXPECT_EQ(webkit_memory_pressure_settings_get_strict_threshold(copy),
            webkit_memory_pressure_settings_get_strict_threshold(settings));
  webkit_memory_pressure_settings_free(copy);
  webkit_memory_pressure_settings_free(settings);
}

}  // namespace
}  // namespace kesta::platform::gtk
