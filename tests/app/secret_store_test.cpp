#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/platform/credential_store.h"
#include "tests/app/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace kesta::platform {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// A session without a bus of its own (no address, no bus socket in the runtime folder)
// has no store: the program starts no bus for it. GIO would run dbus-launch on the X
// display, leaving a daemon behind; here a dbus-launch of the test's own tells whether it
// was run. (GIO keeps a bus it has looked for for the process: each test runs in a
// process of its own.)
TEST(SecretStore, ASessionWithoutABusHasNoStoreAndStartsNone) {
  TempFolder temp;
  fs::create_directories(temp / "bin");
  fs::create_directories(temp / "runtime");
  const fs::path launched = temp / "dbus-launch was run";
  test::write_file(temp / "bin" / "dbus-launch", "#!/bin/sh\ntouch '" + launched.string() + "'\nexit 1\n");
  fs::permissions(temp / "bin" / "dbus-launch", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  test::ScopedEnv env;
  env.set("PATH", (temp / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"))
      .unset("DBUS_SESSION_BUS_ADDRESS")
      .set("XDG_RUNTIME_DIR", (temp / "runtime").string())
      .set("DISPLAY", ":99");

  std::shared_ptr<CredentialStore> store = system_credential_store();
  auto quietly = store->read_quietly("kesta-test", "nobody");
  ASSERT_FALSE(quietly.ok());
  EXPECT_EQ(quietly.error().kind, StoreFailure::Kind::unavailable) << quietly.error().description;
  auto asked = store->write("kesta-test", "nobody", "secret");
  ASSERT_FALSE(asked.ok());
  EXPECT_EQ(asked.error().kind, StoreFailure::Kind::unavailable) << asked.error().description;
  EXPECT_FALSE(fs::exists(launched));
}

}  // namespace
}  // namespace kesta::platform
