// When the web process gives memory back. Its script engine collects the page's garbage
// only when the page has allocated enough since the last collection, so after a large
// list has loaded and been searched and sorted, the process may keep some 200 MB of
// garbage for as long as the page stays quiet (100,000 books: 750-870 MB once idle,
// against 630-640 MB when a collection happened to come). WebKit's own memory pressure
// handler, asked to measure the process every 10 s and to release memory once its
// private memory passes 400 MB, drops caches it can rebuild (decoded pictures, style
// and font caches), asks the engine for a collection and returns freed memory to the
// system: the same library then settles at 520-570 MB. Below the threshold nothing
// changes. A process that stays above it after releasing (a very large library) keeps
// releasing every 10 s, which costs it a few milliseconds of processor time a second.
#include "app/platform/gtk/gtk_host.h"

namespace kesta::platform::gtk {

namespace {

// The process's private memory the thresholds are fractions of, in megabytes.
constexpr guint kMemoryLimitMb = 1000;
// From 390 MB WebKit drops what costs nothing to rebuild; from 400 MB it releases all it
// can. The process is never killed (a kill threshold of 0).
constexpr double kConservativeThreshold = 0.39;
constexpr double kStrictThreshold = 0.40;
constexpr double kPollSeconds = 10;

}  // namespace

WebKitMemoryPressureSettings* web_process_memory_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, kMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, kConservativeThreshold);
  webkit_memory_pressure_settings_set_strict_threshold(settings, kStrictThreshold);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  webkit_memory_pressure_settings_set_poll_interval(settings, kPollSeconds);
  return settings;
}

}  // namespace kesta::platform::gtk
