/*
 * Sends named commands with JSON arguments through a Dispatcher and checks the kind and the text
 * of each answer. Most tests build a Harness, put its states in place with manage_states and then
 * use call, which waits on a TestReply until the answer is there. The registry holds the real
 * commands plus probes that read arguments, throw, fail or return bytes, so each kind of answer
 * can be had on demand. The test of a full pool builds its own dispatcher, since it needs a known
 * number of threads and a gate that it shares with the command bodies.
 */
#include "app/shell/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <stdexcept>

#include "app/shell/app_state.h"
#include "app/sync/sync_state.h"
#include "tests/app/test_reply.h"

namespace kesta::app {
namespace {

using test::TestReply;
using Kind = TestReply::Answer::Kind;

// A registry with every real command plus probes for the argument rules.
std::shared_ptr<CommandRegistry> registry_with_probes() {
  auto registry = std::make_shared<CommandRegistry>();
  register_all_commands(*registry);
  // TRY leaves the lambda at the first argument that fails, so the order of these reads decides
  // which key the error names when several are wrong.
  registry->add_task("probe_args", [](const CommandArgs& args, AppState&) -> CommandResult {
    std::int64_t id = TRY(args.required<std::int64_t>("id"));
    // A key that is absent and one that holds null both end as an empty optional.
    std::optional<std::string> note = TRY(args.optional<std::string>("note"));
    std::vector<std::int64_t> ids = TRY(args.required<std::vector<std::int64_t>>("bookIds"));
    // Answers are compared as text, so the order of the keys counts: id, note, count.
    return Json{{"id", id}, {"note", note ? Json(*note) : Json(nullptr)}, {"count", ids.size()}};
  });
  // The quotes inside the message show whether the fault's sentence escapes them.
  registry->add("probe_fault", CommandMode::Task,
                [](const CommandCall&) -> CommandResult { throw std::runtime_error("the \"disk\" fell off"); });
  // The length is given because the first byte is zero: without it the string would end there and
  // be empty.
  registry->add("probe_bytes", CommandMode::Task,
                [](const CommandCall&) -> CommandResult { return CommandAnswer::raw(std::string("\0\xff", 2)); });
  registry->add("probe_sentence", CommandMode::Task, [](const CommandCall&) -> CommandResult {
    return fail(std::string("Rating must be between 1 and 5"));
  });
  return registry;
}

struct Harness {
  // Declared before the dispatcher, whose initializer uses it, and so destroyed after it.
  AppHandle app;
  Dispatcher dispatcher{registry_with_probes(), app};

  // Runs before any member is destroyed, so the states are released while the dispatcher and the
  // handle still exist.
  ~Harness() { app.release_states(); }

  // Not part of construction, so that a test can also run commands with no states. A lookup that
  // holds a string means there is no metadata source and the string says why; one that holds a
  // plugin pointer means there is one.
  void manage_states(plugin::MetadataLookup lookup = std::string("no lookup here")) {
    app.manage(std::make_shared<Sync>());
    app.manage(std::make_shared<AppState>(app, std::move(lookup), nullptr));
  }

  TestReply::Answer call(std::string name, Json args = Json::object()) {
    // Shared between the request and this function, so it lives until the later of the two lets
    // go.
    auto reply = std::make_shared<TestReply>();
    dispatcher.dispatch(platform::CommandRequest{std::move(name), std::move(args), reply});
    return reply->wait();
  }
};

void expect_error(const TestReply::Answer& answer, const std::string& sentence) {
  EXPECT_EQ(answer.kind, Kind::Error);
  EXPECT_EQ(answer.text, sentence);
}

void expect_json(const TestReply::Answer& answer, const std::string& json) {
  // The text goes into the failure message, so an error that came instead of JSON shows its
  // sentence.
  EXPECT_EQ(answer.kind, Kind::Json) << answer.text;
  EXPECT_EQ(answer.text, json);
}

TEST(Dispatcher, UnknownNamesAreDeclinedWithTheHostsSentence) {
  Harness h;
  h.manage_states();
  auto reply = std::make_shared<TestReply>();
  platform::CommandRequest request{"Sync_Status", Json::object(), reply};
  // For an unknown name the handler returns false and leaves the reply unanswered; the sentence
  // appears only when the request goes through dispatch. Names match exactly, so neither a capital
  // nor a hyphen finds sync_status.
  EXPECT_FALSE(h.dispatcher.invoke_handler(request));
  EXPECT_FALSE(reply->peek().has_value());
  expect_error(h.call("Sync_Status"), "Command Sync_Status not found");
  expect_error(h.call("sync-status"), "Command sync-status not found");
  expect_error(h.call(""), "Command  not found");
}

TEST(Dispatcher, ArgumentErrorsNameTheCommandAndTheKey) {
  Harness h;
  h.manage_states();
  expect_json(h.call("probe_args", Json{{"id", 7}, {"bookIds", {1, 2}}}), R"({"id":7,"note":null,"count":2})");
  expect_json(h.call("probe_args", Json{{"id", 7}, {"note", nullptr}, {"bookIds", Json::array()}}),
              R"({"id":7,"note":null,"count":0})");
  expect_error(h.call("probe_args", Json{{"bookIds", Json::array()}}),
               "invalid args `id` for command `probe_args`: command probe_args missing required key id");
  // A string of digits is not converted to a number.
  expect_error(h.call("probe_args", Json{{"id", "7"}, {"bookIds", Json::array()}}),
               "invalid args `id` for command `probe_args`: invalid type: string \"7\", expected i64");
  // Being optional excuses a missing or null note, not one of the wrong type.
  expect_error(h.call("probe_args", Json{{"id", 7}, {"note", 3}, {"bookIds", Json::array()}}),
               "invalid args `note` for command `probe_args`: invalid type: integer `3`, expected a string");
  expect_error(h.call("probe_args", Json{{"id", 7}, {"bookIds", {1, "two"}}}),
               "invalid args `bookIds` for command `probe_args`: invalid type: string \"two\", expected i64");
  // The first parameter that fails ends the command: `id` before `bookIds`.
  expect_error(h.call("probe_args", Json::object()),
               "invalid args `id` for command `probe_args`: command probe_args missing required key id");
}

// A sentence quotes at most the beginning of what it found: a value of megabytes makes
// a sentence of a line, not one of megabytes.
TEST(Dispatcher, SentencesQuoteOnlyTheBeginningOfALongValue) {
  Harness h;
  h.manage_states();
  const std::string huge(10'000'000, 'a');
  const std::string shown = std::string(80, 'a') + "…";
  // 79 ASCII letters and then a letter of two bytes: the cut falls after it, whole.
  const std::string wide = std::string(79, 'b') + "é" + std::string(100, 'b');
  struct Case {
    const char* what;
    std::string name;
    Json args;
    std::string sentence;
  };
  // The limit is 80 letters: a value of exactly 80 is quoted whole and without the ellipsis, a
  // longer one is cut and gets it. The rows reach the quoting through an argument, a list element,
  // a command name and a filter value.
  const Case cases[] = {
      {"a long string for a number", "probe_args", Json{{"id", huge}, {"bookIds", Json::array()}},
       "invalid args `id` for command `probe_args`: invalid type: string \"" + shown + "\", expected i64"},
      {"a long string in a list", "probe_args", Json{{"id", 1}, {"bookIds", {1, huge}}},
       "invalid args `bookIds` for command `probe_args`: invalid type: string \"" + shown + "\", expected i64"},
      {"a cut after a character of two bytes", "probe_args", Json{{"id", wide}, {"bookIds", Json::array()}},
       "invalid args `id` for command `probe_args`: invalid type: string \"" + std::string(79, 'b') +
           "é…\", "
           "expected i64"},
      {"exactly as long as is quoted", "probe_args", Json{{"id", std::string(80, 'c')}, {"bookIds", Json::array()}},
       "invalid args `id` for command `probe_args`: invalid type: string \"" + std::string(80, 'c') +
           "\", expected i64"},
      {"a long command name", huge, Json::object(), "Command " + shown + " not found"},
      {"a long status", "list_books", Json{{"filter", {{"starred_only", false}, {"status", huge}}}},
       "invalid args `filter` for command `list_books`: unknown variant `" + shown +
           "`, expected one of `none`, `want_to_read`"},
  };
  for (const Case& c : cases) {
    TestReply::Answer answer = h.call(c.name, c.args);
    EXPECT_EQ(answer.kind, Kind::Error) << c.what;
    // Only the beginning is compared: the row for the status leaves the rest of the list of
    // variants open, and the size check below bounds what may follow.
    EXPECT_TRUE(answer.text.starts_with(c.sentence)) << c.what << ": " << answer.text.substr(0, 300);
    EXPECT_LT(answer.text.size(), 400u) << c.what;
  }
}

TEST(Dispatcher, MissingStatesAreTheHostsStateError) {
  Harness h;
  // bookIds is missing here too, yet the answer is about the state: the state is looked up before
  // the command reads its arguments.
  expect_error(h.call("probe_args", Json{{"id", 1}}),
               "state not managed for field `state` on command `probe_args`. You must call `.manage()` before "
               "using this command");
  expect_error(h.call("sync_status"),
               "state not managed for field `sync` on command `sync_status`. You must call `.manage()` before "
               "using this command");
}

TEST(Dispatcher, TasksAnswerValuesBytesSentencesAndFaults) {
  Harness h;
  h.manage_states();
  TestReply::Answer bytes = h.call("probe_bytes");
  EXPECT_EQ(bytes.kind, Kind::Bytes);
  EXPECT_EQ(bytes.text, std::string("\0\xff", 2));
  expect_error(h.call("probe_sentence"), "Rating must be between 1 and 5");
  TestReply::Answer fault = h.call("probe_fault");
  EXPECT_EQ(fault.kind, Kind::Error);
  // The task number varies, so the pattern takes any digits. Each quote inside the message must
  // arrive with a backslash before it.
  EXPECT_TRUE(std::regex_match(fault.text, std::regex(R"(task \d+ panicked with message "the \\"disk\\" fell off")")))
      << fault.text;
  // A fault is answered once and leaves the dispatcher working.
  expect_error(h.call("probe_sentence"), "Rating must be between 1 and 5");
}

// Commands whose bodies wait (a long import, a slow network call) fill every thread of
// the pool; the commands behind them still run as soon as a thread frees, and none is
// left waiting on a job queued behind itself.
TEST(Dispatcher, AFullPoolOfWaitingCommandsStillAnswersEveryCommand) {
  constexpr int kThreads = 3;
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  auto registry = registry_with_probes();
  // The gate is captured by value, so bodies that still wait keep it alive even if a failed
  // assertion has already left the test.
  registry->add("probe_wait", CommandMode::Task, [gate](const CommandCall&) -> CommandResult {
    std::unique_lock lock(gate->mutex);
    ++gate->inside;
    // Wakes the test, which counts the bodies inside through the same condition variable as the
    // bodies wait on. Bodies already waiting wake too, find the gate closed and go back to sleep.
    gate->changed.notify_all();
    gate->changed.wait(lock, [&] { return gate->open; });
    return Json("done");
  });
  // Not destroyed when the test fails: a pool whose threads never end cannot be.
  auto* pool = new JobPool(kThreads);
  AppHandle app;
  app.manage(std::make_shared<Sync>());
  app.manage(std::make_shared<AppState>(app, std::string("no lookup here"), nullptr));
  Dispatcher dispatcher(registry, app, *pool);
  // Returns the reply without waiting for it, unlike Harness::call, so that several commands can
  // be under way at once.
  auto send = [&](const char* name) {
    auto reply = std::make_shared<TestReply>();
    dispatcher.dispatch(platform::CommandRequest{name, Json::object(), reply});
    return reply;
  };

  std::vector<std::shared_ptr<TestReply>> waiting;
  for (int i = 0; i < kThreads; ++i) waiting.push_back(send("probe_wait"));
  bool all_inside = false;
  {
    std::unique_lock lock(gate->mutex);
    // Goes on only when all three bodies are known to hold a thread; otherwise the commands sent
    // next might find a free one and prove nothing.
    all_inside = gate->changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate->inside == kThreads; });
  }
  ASSERT_TRUE(all_inside) << "only " << gate->inside << " of " << kThreads << " command bodies started";
  // Every thread is taken: the next commands queue until one frees.
  auto later = send("probe_sentence");
  auto bytes = send("probe_bytes");
  EXPECT_FALSE(later->peek().has_value());
  {
    // The flag changes under the mutex, so no body can find it false and then miss the
    // notification before it sleeps. The lock ends before notify_all, so woken bodies need not
    // wait for it.
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->changed.notify_all();
  for (auto& reply : waiting) expect_json(reply->wait(std::chrono::seconds(10)), "\"done\"");
  expect_error(later->wait(std::chrono::seconds(10)), "Rating must be between 1 and 5");
  EXPECT_EQ(bytes->wait(std::chrono::seconds(10)).kind, Kind::Bytes);
  // The queued commands ran on the threads that came free, not on additional ones.
  EXPECT_LE(pool->thread_count(), static_cast<std::size_t>(kThreads));
  // By now every reply has arrived, so no body is still waiting at the gate when the pool is
  // deleted.
  app.release_states();
  delete pool;
}

TEST(Dispatcher, ImmediateCommandsAnswerBeforeTheDispatcherReturns) {
  Harness h;
  h.manage_states();
  for (const char* name : {"sync_status", "sync_now", "metadata_sources_status"}) {
    auto reply = std::make_shared<TestReply>();
    platform::CommandRequest request{name, Json::object(), reply};
    EXPECT_TRUE(h.dispatcher.invoke_handler(request));
    // Looks without waiting: wait would also accept an answer that came later from another thread.
    EXPECT_TRUE(reply->peek().has_value()) << name;
  }
}

TEST(ShellCommands, MetadataSourcesStatusBothWays) {
  {
    Harness h;
    h.manage_states(std::string("Install Calibre (calibre-ebook.com) to look up metadata and covers."));
    expect_json(
        h.call("metadata_sources_status"),
        R"({"available":false,"message":"Install Calibre (calibre-ebook.com) to look up metadata and covers."})");
  }
  {
    Harness h;
    // An empty plugin is enough, since the status depends on which alternative the lookup holds.
    auto bridge = std::make_shared<const plugin::LoadedPlugin>();
    h.manage_states(bridge);
    expect_json(h.call("metadata_sources_status"), R"({"available":true,"message":null})");
  }
}

TEST(SyncCommands, StatusStartsUnavailableAndSyncNowStoresOneWakeUp) {
  Harness h;
  h.manage_states();
  expect_json(h.call("sync_status"), R"({"state":"unavailable"})");
  expect_json(h.call("sync_now"), "null");
  expect_json(h.call("sync_now"), "null");
  std::shared_ptr<Sync> sync = h.app.sync();
  // A timeout of zero only asks whether a wake-up is stored. Two sync_now calls came before anyone
  // waited, yet the first wait uses up the single wake-up and the second finds none.
  EXPECT_TRUE(sync->notify.wait_for(std::chrono::milliseconds(0)));
  EXPECT_FALSE(sync->notify.wait_for(std::chrono::milliseconds(0)));
  set_sync_status(h.app, SyncStatus::done(1700000000, std::string("Your 10 GB are full.")), false);
  expect_json(h.call("sync_status"), R"({"state":"done","at":1700000000,"note":"Your 10 GB are full."})");
}

}  // namespace
}  // namespace kesta::app
