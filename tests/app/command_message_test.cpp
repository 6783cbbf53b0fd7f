#include "app/platform/command_message.h"

#include <gtest/gtest.h>

#include <string>

namespace kesta::platform {
namespace {

const std::string kRefused(kCommandMessageTooLarge);
const std::string kNotAMessage(kNotACommandMessage);

std::string message_with_args(const std::string& args) { return R"({"cmd":"get_book","args":)" + args + "}"; }

std::string object_of_keys(std::size_t keys) {
  std::string text = "{";
  for (std::size_t i = 0; i < keys; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  return text + "}";
}

std::string many_objects(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += i ? R"(,{"a":1})" : R"({"a":1})";
  return text;
}

// `count` copies of `item`, separated by commas.
std::string list_of(std::size_t count, const std::string& item) {
  std::string text;
  text.reserve(count * (item.size() + 1));
  for (std::size_t i = 0; i < count; ++i) {
    if (i) text += ',';
    text += item;
  }
  return text;
}

std::string nested(std::size_t depth, const std::string& open, const std::string& close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += "1";
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// Each of these once cost the window's thread seconds to minutes (keys are looked up
// one by one as an object is built) or its stack (one frame per bracket). Now each is
// answered, refused, in a single pass: a return to the old ways shows as the test's
// time-out, and the pass's speed is measured by bench/command_message_bench.
TEST(CommandMessage, RefusesArgumentsNoCommandNeedsQuickly) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"100,000 keys", message_with_args(object_of_keys(100'000))},
      {"1,000,000 keys", message_with_args(object_of_keys(1'000'000))},
      {"keys spread over many objects", message_with_args("{\"list\":[" + many_objects(20'000) + "]}")},
      {"arrays nested 1,000,000 deep", message_with_args("{\"a\":" + nested(1'000'000, "[", "]") + "}")},
      {"objects nested 100,000 deep", message_with_args(nested(100'000, "{\"a\":", "}"))},
      {"unclosed brackets", message_with_args(std::string(1'000'000, '['))},
      {"more than the largest argument", message_with_args("{\"cover\":\"" + std::string(97 << 20, 'A') + "\"}")},
      {"45,000,000 zeros in one list", message_with_args("{\"id\":1,\"x\":[" + list_of(45'000'000, "0") + "]}")},
      {"30,000,000 empty strings", message_with_args("{\"id\":1,\"x\":[" + list_of(30'000'000, "\"\"") + "]}")},
      {"values spread over many short lists", message_with_args("{\"x\":[" + list_of(400'000, "[0,0]") + "]}")},
  };
  for (const Case& c : cases) {
    auto message = read_command_message(c.text);
    ASSERT_FALSE(message.ok()) << c.what;
    EXPECT_EQ(message.error(), kRefused) << c.what;
  }
}

TEST(CommandMessage, ReadsArgumentsWithinTheLimitsInTheirOrder) {
  auto message = read_command_message(message_with_args(object_of_keys(9'000)));
  ASSERT_TRUE(message.ok()) << message.error();
  EXPECT_EQ(message->name, "get_book");
  ASSERT_EQ(message->args.size(), 9'000u);
  EXPECT_EQ(message->args.begin().key(), "k0");
  EXPECT_EQ((--message->args.end()).key(), "k8999");

  // The longest list a command takes, a whole library's books, passes.
  message = read_command_message(message_with_args("{\"ids\":[" + list_of(100'000, "123456") + "]}"));
  ASSERT_TRUE(message.ok()) << message.error();
  EXPECT_EQ(message->args["ids"].size(), 100'000u);

  // Brackets, commas and colons inside strings are text, not structure.
  std::string inside =
      "\"" + std::string(100, '[') + std::string(20'000, ':') + std::string(2'000'000, ',') + "\\\"{\"";
  message = read_command_message(message_with_args("{\"title\":" + inside + ",\"deep\":" + nested(30, "[", "]") + "}"));
  ASSERT_TRUE(message.ok()) << message.error();
  EXPECT_EQ(message->args["title"].get<std::string>().size(), 100u + 20'000u + 2'000'000u + 2u);
}

// Readers differ on which of two values of one key counts (the last, here, once removed
// a book a message also asked to show), so a key given twice anywhere refuses the message.
TEST(CommandMessage, RefusesAKeyGivenTwiceAtAnyDepth) {
  const std::string twice(kCommandKeyGivenTwice);
  struct Case {
    const char* what;
    std::string text;
    std::string sentence;  // empty: read
  };
  const Case cases[] = {
      {"the command's name", R"({"cmd":"get_book","cmd":"remove_books","args":{"ids":[1]}})", twice},
      {"the arguments", R"({"cmd":"get_book","args":{"id":1},"args":{"id":2}})", twice},
      {"a key of the arguments", R"({"cmd":"x","args":{"id":1,"note":"a","id":2}})", twice},
      {"a record in the arguments", R"({"cmd":"x","args":{"book":{"title":"a","title":"b"}}})", twice},
      {"an object in a list", R"({"cmd":"x","args":{"list":[{"a":1},{"b":1,"b":1}]}})", twice},
      {"the same value twice", R"({"cmd":"x","args":{"id":1,"id":1}})", twice},
      {"keys that differ only in case", R"({"cmd":"x","args":{"id":1,"Id":2}})", ""},
      {"one key in two objects", R"({"cmd":"x","args":{"a":{"id":1},"b":{"id":2}}})", ""},
      {"the same key with other escapes", R"({"cmd":"x","args":{"id":1,"\u0069d":2}})", twice},
      {"malformed as well", R"({"cmd":"x","cmd":"y")", kNotAMessage},
  };
  for (const Case& c : cases) {
    auto message = read_command_message(c.text);
    if (c.sentence.empty()) {
      EXPECT_TRUE(message.ok()) << c.what << ": " << message.error();
    } else {
      ASSERT_FALSE(message.ok()) << c.what;
      EXPECT_EQ(message.error(), c.sentence) << c.what;
    }
  }
}

TEST(CommandMessage, AnswersMalformedMessagesWithTheirSentences) {
  struct Case {
    const char* text;
    std::string sentence;
  };
  const Case cases[] = {
      {"null", kNotAMessage},
      {"{\"cmd\":", kNotAMessage},
      {"[\"get_book\"]", kNotAMessage},
      {R"({"args":{}})", kNotAMessage},
      {R"({"cmd":7})", kNotAMessage},
      {R"({"cmd":"get_book","args":[1]})", "invalid args for command `get_book`: the arguments must be a JSON object"},
  };
  for (const Case& c : cases) {
    auto message = read_command_message(c.text);
    ASSERT_FALSE(message.ok()) << c.text;
    EXPECT_EQ(message.error(), c.sentence) << c.text;
  }
  for (const char* text : {R"({"cmd":"get_book"})", R"({"cmd":"get_book","args":null})"}) {
    auto message = read_command_message(text);
    ASSERT_TRUE(message.ok()) << text;
    EXPECT_EQ(message->args, Json::object()) << text;
  }
}

}  // namespace
}  // namespace kesta::platform
