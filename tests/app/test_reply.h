// A command reply channel that records the answer, for driving the dispatcher in tests.
// Any thread may answer; the test waits for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "app/platform/window_host.h"

namespace kesta::test {

class TestReply final : public platform::CommandReply {
 public:
  struct Answer {
    enum class Kind { Json, Bytes, Error } kind;
    std::string text;  // the JSON text, the bytes or the sentence
  };

  void resolve_json(std::string json_text) override { set({Answer::Kind::Json, std::move(json_text)}); }
  void resolve_bytes(std::string bytes) override { set({Answer::Kind::Bytes, std::move(bytes)}); }
  void reject(std::string sentence) override { set({Answer::Kind::Error, std::move(sentence)}); }

  std::optional<Answer> peek() {
    std::lock_guard lock(mutex_);
    return answer_;
  }

  Answer wait(std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    answered_.wait_for(lock, timeout, [this] { return answer_.has_value(); });
    return answer_.value_or(Answer{Answer::Kind::Error, "<no answer>"});
  }

  int answers() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  void set(Answer answer) {
    std::lock_guard lock(mutex_);
    ++count_;
    if (!answer_) answer_ = std::move(answer);
    answered_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable answered_;
  std::optional<Answer> answer_;
  int count_ = 0;
};

}  // namespace kesta::test
