#include "core/concurrency/byte_budget.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kesta {
namespace {

// Requests start in the order they came, once their bytes fit; one of more than the
// whole budget takes the whole of it; one of no bytes never waits.
TEST(ByteBudget, StartsRequestsInOrderOnceTheyFit) {
  ByteBudget budget(100);
  std::vector<std::string> started;
  std::map<std::string, ByteBudget::Grant> grants;
  auto ask = [&](const std::string& name, std::uint64_t bytes) {
    budget.request(bytes, [&, name](ByteBudget::Grant grant) {
      started.push_back(name);
      grants[name] = std::move(grant);
    });
  };
  // Taken out of the map before it is given back: giving it back may start another.
  auto let_go = [&](const std::string& name) {
    ByteBudget::Grant grant = std::move(grants.at(name));
    grants.erase(name);
    grant.release();
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> started;  // all so far
    std::uint64_t held;
    std::size_t waiting;
  };
  const Step steps[] = {
      {"60 fit", [&] { ask("a", 60); }, {"a"}, 60, 0},
      {"50 more do not", [&] { ask("b", 50); }, {"a"}, 60, 1},
      {"10 would fit but wait behind the 50", [&] { ask("c", 10); }, {"a"}, 60, 2},
      {"nothing never waits", [&] { ask("zero", 0); }, {"a", "zero"}, 60, 2},
      {"more than the budget asks for all of it", [&] { ask("huge", 1000); }, {"a", "zero"}, 60, 3},
      {"letting a go starts b and c", [&] { let_go("a"); }, {"a", "zero", "b", "c"}, 60, 1},
      {"letting c go is not enough for huge", [&] { let_go("c"); }, {"a", "zero", "b", "c"}, 50, 1},
      {"letting b go starts huge", [&] { let_go("b"); }, {"a", "zero", "b", "c", "huge"}, 100, 0},
      {"letting huge go", [&] { let_go("huge"); }, {"a", "zero", "b", "c", "huge"}, 0, 0},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(started, step.started) << step.what;
    EXPECT_EQ(budget.held(), step.held) << step.what;
    EXPECT_EQ(budget.waiting(), step.waiting) << step.what;
  }
}

}  // namespace
}  // namespace kesta
