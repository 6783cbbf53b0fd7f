// Reading a command message from the page beside a floor: one pass of nlohmann's SAX
// reader over the same text, counting its values and building nothing. The hostile
// messages (a million keys, a million brackets, tens of millions of values) are refused
// in one pass; their times stay within a small multiple of the floor's. The single
// instance's hand-over of a megabyte of keys is read the same way.
#include <benchmark/benchmark.h>

#include <string>

#include "app/platform/command_message.h"
#include "core/json/json.h"

namespace {

std::string message_with_args(const std::string& args) { return R"({"cmd":"get_book","args":)" + args + "}"; }

std::string list_of(std::size_t count, const std::string& item) {
  std::string text;
  text.reserve(count * (item.size() + 1));
  for (std::size_t i = 0; i < count; ++i) {
    if (i) text += ',';
    text += item;
  }
  return text;
}

std::string object_of_keys(std::size_t keys) {
  std::string text = "{";
  for (std::size_t i = 0; i < keys; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  return text + "}";
}

std::string nested(std::size_t depth, const std::string& open, const std::string& close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += "1";
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

const std::string& message(int which) {
  static const std::string messages[] = {
      message_with_args(object_of_keys(1'000'000)),
      message_with_args("{\"a\":" + nested(1'000'000, "[", "]") + "}"),
      message_with_args("{\"id\":1,\"x\":[" + list_of(45'000'000, "0") + "]}"),
      message_with_args("{\"ids\":[" + list_of(100'000, "123456") + "]}"),
  };
  return messages[which];
}

const char* const kNames[] = {"1,000,000 keys", "arrays nested 1,000,000 deep", "45,000,000 zeros",
                              "a whole library's ids"};

// Counts the values of a text without building them, and without any bound.
struct CountingSax : nlohmann::json_sax<kesta::Json> {
  std::size_t values = 0;
  bool null() override { return ++values, true; }
  bool boolean(bool) override { return ++values, true; }
  bool number_integer(number_integer_t) override { return ++values, true; }
  bool number_unsigned(number_unsigned_t) override { return ++values, true; }
  bool number_float(number_float_t, const string_t&) override { return ++values, true; }
  bool string(string_t&) override { return ++values, true; }
  bool binary(binary_t&) override { return ++values, true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

void BM_ReadCommandMessage(benchmark::State& state) {
  const std::string& text = message(static_cast<int>(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
  for (auto _ : state) benchmark::DoNotOptimize(kesta::platform::read_command_message(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_FloorOneSaxPass(benchmark::State& state) {
  const std::string& text = message(static_cast<int>(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
  for (auto _ : state) {
    CountingSax counter;
    benchmark::DoNotOptimize(kesta::Json::sax_parse(text, &counter, nlohmann::json::input_format_t::json, false));
    benchmark::DoNotOptimize(counter.values);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_ReadCommandMessage)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorOneSaxPass)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
