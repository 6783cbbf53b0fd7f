/*
 * Checks a store that keeps answers until they are fetched with the token hold returned. A fetch
 * removes the answer, and unfetched ones are dropped by age or to make room.
 */
#include "app/platform/handed_answers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kesta::platform {
namespace {

using namespace std::chrono_literals;

TEST(HandedAnswers, AnAnswerIsFetchedOnceByItsOwnTokenOnly) {
  HandedAnswers answers;
  const std::string first = answers.hold("first answer");
  const std::string second = answers.hold("second answer");
  EXPECT_NE(first, second);
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Near misses must not use up the answer: the first one is still there to be taken below.
  EXPECT_FALSE(answers.take(first.substr(0, 31)));
  EXPECT_FALSE(answers.take(first + "0"));
  EXPECT_FALSE(answers.take(""));
  EXPECT_FALSE(answers.take("../kesta.db"));
  EXPECT_EQ(answers.take(second), "second answer");
  EXPECT_FALSE(answers.take(second));
  EXPECT_EQ(answers.take(first), "first answer");
  EXPECT_EQ(answers.held_bytes(), 0u);
}

TEST(HandedAnswers, UnfetchedAnswersGiveWayWhenTooOldOrWhenNewerNeedTheRoom) {
  // Times are passed in, so the test can let minutes go by without sleeping.
  const auto start = HandedAnswers::Clock::time_point{} + 1h;
  HandedAnswers answers(100, 2min);

  // Too old: a page that reloaded never fetches what it asked for.
  const std::string stale = answers.hold(std::string(10, 'a'), start);
  const std::string fresh = answers.hold(std::string(10, 'b'), start + 90s);
  // At 121 s the first answer is past the limit of 2 minutes, while the second is only 31 s old.
  EXPECT_FALSE(answers.take(stale, start + 121s));
  EXPECT_EQ(answers.take(fresh, start + 121s), std::string(10, 'b'));

  // Room: the oldest go first, the newest stays even when it alone is over.
  const std::string one = answers.hold(std::string(60, '1'), start);
  const std::string two = answers.hold(std::string(30, '2'), start);
  const std::string three = answers.hold(std::string(30, '3'), start);  // 120 > 100: "one" goes
  EXPECT_EQ(answers.held_bytes(), 60u);
  // 500 bytes exceed the limit of 100 on their own, so both remaining answers go and only this one
  // stays.
  const std::string huge = answers.hold(std::string(500, 'h'), start);
  EXPECT_EQ(answers.held_bytes(), 500u);
  EXPECT_FALSE(answers.take(one, start));
  EXPECT_FALSE(answers.take(two, start));
  EXPECT_FALSE(answers.take(three, start));
  EXPECT_EQ(answers.take(huge, start)->size(), 500u);
}

}  // namespace
}  // namespace kesta::platform
