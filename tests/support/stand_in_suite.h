// A suite of tests against the stand-in server and the real Secret Service that the
// suite's script under tests/scripts/ starts: one server for the whole suite; each test
// is skipped where that keyring is not there (KESTA_TEST_KEYRING unset), and otherwise
// finds the program's client pointed at the server and the server's request log empty.
// A fixture's own SetUp calls this one first and returns when IsSkipped().
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/stand_in_server.h"

namespace kesta::test {

template <class Base = ::testing::Test>
class StandInSuite : public Base {
 protected:
  static void SetUpTestSuite() { server_ = new StandInServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    Base::SetUp();
    if (std::getenv("KESTA_TEST_KEYRING") == nullptr)
      GTEST_SKIP() << "needs the keyring that the suite's script under tests/scripts starts";
    setenv("KESTA_SERVER", server_->base().c_str(), 1);
    setenv("KESTA_SERVER_CA", server_->ca_file().c_str(), 1);
    server_->clear_requests();
  }

  static inline StandInServer* server_ = nullptr;
};

}  // namespace kesta::test
