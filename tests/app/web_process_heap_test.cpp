#include "app/platform/web_process_heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/app/scoped_env.h"

namespace kesta::platform {
namespace {

TEST(WebProcessHeap, TheThresholdIsFixedForChildrenUnlessTheUserSetOne) {
  struct Case {
    const char* user;   // GLIBC_TUNABLES as the user left it; nullptr: unset
    const char* after;  // nullptr: left as it was
  };
  const Case cases[] = {
      {nullptr, "glibc.malloc.mmap_threshold=4194304"},
      {"", "glibc.malloc.mmap_threshold=4194304"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=4194304"},
      {"glibc.rtld.optional_static_tls=2048:glibc.malloc.tcache_count=0",
       "glibc.rtld.optional_static_tls=2048:glibc.malloc.tcache_count=0:glibc.malloc.mmap_threshold=4194304"},
      {"glibc.malloc.mmap_threshold=1048576", nullptr},
      {"glibc.malloc.arena_max=2:glibc.malloc.trim_threshold=0", nullptr},
      // A longer name that starts like ours is another setting.
      {"glibc.malloc.mmap_threshold_x=1", "glibc.malloc.mmap_threshold_x=1:glibc.malloc.mmap_threshold=4194304"},
  };
  for (const Case& each : cases) {
    std::optional<std::string> value = tunables_with_fixed_threshold(each.user);
    const std::string label = each.user == nullptr ? "(unset)" : each.user;
    if (each.after == nullptr) {
      EXPECT_FALSE(value.has_value()) << label;
    } else {
      EXPECT_EQ(value.value_or("(left)"), each.after) << label;
    }
  }
}

TEST(WebProcessHeap, TheOlderVariablesCountAsTheUsersChoice) {
  kesta::test::ScopedEnv env;
  env.unset(kTunablesVariable).set("MALLOC_TRIM_THRESHOLD_", "0");
  fix_heap_threshold_of_child_processes();
  EXPECT_EQ(std::getenv(kTunablesVariable), nullptr);
  env.unset("MALLOC_TRIM_THRESHOLD_").unset("MALLOC_MMAP_THRESHOLD_");
  fix_heap_threshold_of_child_processes();
  ASSERT_NE(std::getenv(kTunablesVariable), nullptr);
  EXPECT_STREQ(std::getenv(kTunablesVariable), "glibc.malloc.mmap_threshold=4194304");
}

TEST(WebProcessHeap, TheScriptBudgetIsFixedForChildrenUnlessTheUserSetOne) {
  struct Case {
    const char* user;   // JSC_gcMaxHeapSize as the user left it; nullptr: unset
    const char* after;  // what the children inherit
  };
  const Case cases[] = {
      {nullptr, "33554432"},
      {"134217728", "134217728"},
      // Set, even empty, is the user's choice: the engine reads it as it is.
      {"", ""},
  };
  for (const Case& each : cases) {
    kesta::test::ScopedEnv env;
    if (each.user == nullptr)
      env.unset(kScriptBudgetVariable);
    else
      env.set(kScriptBudgetVariable, each.user);
    bound_script_garbage_of_child_processes();
    const char* value = std::getenv(kScriptBudgetVariable);
    ASSERT_NE(value, nullptr) << (each.user == nullptr ? "(unset)" : each.user);
    EXPECT_STREQ(value, each.after) << (each.user == nullptr ? "(unset)" : each.user);
  }
}

}  // namespace
}  // namespace kesta::platform
