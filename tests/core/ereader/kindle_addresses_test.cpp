/*
 * Checks check_kindle_addresses against a table that pairs each list with the sentence it should
 * give, or with nullopt when the list is accepted.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/ereader/kindle_addresses.h"

namespace kesta {
namespace {

TEST(KindleAddresses, OneToThreeAddressesAtTheKindleDomain) {
  struct Case {
    std::vector<std::string> addresses;
    std::optional<std::string> sentence;
  };
  const Case cases[] = {
      {{"kim@kindle.com"}, std::nullopt},
      {{"kim@KINDLE.COM", "lee@free.kindle.com", "x@eu.Kindle.Com"}, std::nullopt},
      {{"a@b@kindle.com"}, std::nullopt},  // only the text after the last at sign is the domain
      {{}, "Enter your Kindle's email address."},
      {{"a@kindle.com", "b@kindle.com", "c@kindle.com", "d@kindle.com"}, "Kesta can send to three Kindles at most."},
      {{"kim@gmail.com", "also@bad.com"}, "kim@gmail.com is not a Kindle address. It should end in @kindle.com."},
      {{"kim@kindle.com", "@kindle.com"}, "@kindle.com is not a Kindle address. It should end in @kindle.com."},
      {{"kindle.com"}, "kindle.com is not a Kindle address. It should end in @kindle.com."},
      {{"kim@notkindle.com"}, "kim@notkindle.com is not a Kindle address. It should end in @kindle.com."},
      {{"kim@kindle.com "}, "kim@kindle.com  is not a Kindle address. It should end in @kindle.com."},
      {{"kim@kindle.com.evil"}, "kim@kindle.com.evil is not a Kindle address. It should end in @kindle.com."},
      // The service splits the list at commas: one entry must not smuggle in another address.
      {{"kim@kindle.com", "anyone@example.com,lee@kindle.com"},
       "anyone@example.com,lee@kindle.com is not a Kindle address. It should end in @kindle.com."},
  };
  for (const Case& c : cases) {
    // An empty list has no first address to print.
    EXPECT_EQ(check_kindle_addresses(c.addresses), c.sentence) << (c.addresses.empty() ? "" : c.addresses[0]);
  }
}

}  // namespace
}  // namespace kesta
