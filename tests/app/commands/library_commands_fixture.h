// A real library in a temporary folder behind the program's own command dispatcher:
// commands are called by name with a JSON argument object and answer the compact JSON
// text or the error sentence the page would receive. Sync and AppState are managed as
// the setup hook manages them (with the library's reader), so library jobs wake a real
// notifier. Tasks run on a blocking pool of the fixture's own; call() waits for the answer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell/app_state.h"
#include "app/shell/command_registry.h"
#include "app/shell/dispatcher.h"
#include "app/sync/sync_state.h"
#include "core/store/library.h"
#include "tests/support/temp_folder.h"
#include "tests/support/temp_library.h"

namespace kesta::app::test {

// One command's answer: the JSON text (or the raw bytes), or the error sentence.
struct Answer {
  bool ok = false;
  std::string text;
  // The answer came as raw bytes rather than as JSON.
  bool bytes = false;

  Json json() const { return Json::parse(text); }
};

inline std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  return out << (answer.ok ? "ok " : "error ") << answer.text;
}

class CapturingReply : public platform::CommandReply {
 public:
  void resolve_json(std::string json_text) override { answer_.set_value(Answer{true, std::move(json_text)}); }
  void resolve_bytes(std::string bytes) override { answer_.set_value(Answer{true, std::move(bytes), true}); }
  void reject(std::string sentence) override { answer_.set_value(Answer{false, std::move(sentence)}); }
  std::future<Answer> answer() { return answer_.get_future(); }

 private:
  std::promise<Answer> answer_;
};

// Calls a command by name through a dispatcher of its own, its tasks on `pool`, and waits
// for the answer.
inline Answer call_command(std::shared_ptr<const CommandRegistry> registry, const AppHandle& app, JobPool& pool,
                           std::string name, Json args) {
  auto reply = std::make_shared<CapturingReply>();
  std::future<Answer> answer = reply->answer();
  Dispatcher dispatcher(std::move(registry), app, pool);
  dispatcher.dispatch(platform::CommandRequest{std::move(name), std::move(args), std::move(reply)});
  return answer.get();
}

class LibraryCommandsTest : public ::testing::Test {
 protected:
  LibraryCommandsTest() {
    std::filesystem::create_directories(folder_ / "books");
    std::filesystem::create_directories(folder_ / "covers");
    auto opened = open_library(folder_.path());
    if (!opened.ok()) throw std::runtime_error(opened.error().display());
    library_ = std::make_shared<Guarded<Library>>(std::move(opened).value());
    // The page's list reads go through the library's reader, as in the program.
    auto reader = open_library_reader(folder_.path());
    if (!reader.ok()) throw std::runtime_error(reader.error().display());
    reader_ = std::make_shared<Guarded<Library>>(std::move(reader).value());
    sync_ = std::make_shared<Sync>();
    app_.manage(sync_);
    state_ = std::make_shared<AppState>(app_, plugin::MetadataLookup(std::string("unavailable")), library_, reader_);
    app_.manage(state_);
    registry_ = std::make_shared<CommandRegistry>();
    register_all_commands(*registry_);
  }

  ~LibraryCommandsTest() override { app_.release_states(); }

  Answer call(std::string name, Json args = Json::object()) {
    return call_command(registry_, app_, pool_, std::move(name), std::move(args));
  }

  // The library under its lock, for setting up rows and reading them back.
  template <class F>
  auto with_library(F&& work) {
    auto lock = library_->lock();
    if (!lock.ok()) throw std::runtime_error(lock.error());
    return work(**lock);
  }

  std::int64_t book(std::string title, std::vector<std::string> authors = {}) {
    return with_library([&](Library& library) {
      return kesta::test::insert_book(library, {.metadata = kesta::test::titled(std::move(title), std::move(authors))});
    });
  }

  std::int64_t count(const std::string& sql) {
    return with_library([&](Library& library) { return kesta::test::count(library, sql); });
  }
  std::string text_of(const std::string& sql) {
    return with_library([&](Library& library) { return kesta::test::text_of(library, sql); });
  }

  // Whether a library job woke the sync loop since the last look (takes the wake-up).
  bool sync_woken() { return sync_->notify.wait_for(std::chrono::milliseconds(0)); }

  // From now on the events the commands send to the page are kept, each as its name, a
  // blank and its payload's JSON; events() takes those sent since the last look.
  void keep_events() {
    app_.set_event_sink([this](std::string_view name, const Json& payload) {
      std::lock_guard lock(events_mutex_);
      events_.push_back(std::string(name) + " " + write_json(payload));
    });
  }
  std::vector<std::string> events() {
    std::lock_guard lock(events_mutex_);
    return std::exchange(events_, {});
  }

  kesta::test::TempFolder folder_;
  JobPool pool_{8};
  AppHandle app_;
  LibraryHandle library_;
  LibraryHandle reader_;
  std::shared_ptr<Sync> sync_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<CommandRegistry> registry_;
  std::mutex events_mutex_;
  std::vector<std::string> events_;
};

}  // namespace kesta::app::test
