// ByteBudget: bounds the bytes that one kind of work holds at once (the pictures, style
// sheets and fonts of the books being read, say), however many requests arrive. A
// request names its bytes and is started, in the order requests came, once they fit;
// until then it waits in a queue and holds no thread. What it was granted is held until
// its Grant is destroyed, wherever that happens (when the web view is done with an
// answer's body, for instance).
//
// Threading: any thread may request and release. A request's start runs on the thread
// that made room for it (the requester's, or one releasing a grant), never under the
// budget's lock, so it should hand the work on (spawn a job) rather than do it there.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kesta {

class ByteBudget {
  struct State;

 public:
  // A share of the budget, given back when destroyed.
  class Grant {
   public:
    Grant() = default;
    Grant(Grant&& other) noexcept;
    Grant& operator=(Grant&& other) noexcept;
    Grant(const Grant&) = delete;
    Grant& operator=(const Grant&) = delete;
    ~Grant() { release(); }

    std::uint64_t bytes() const { return bytes_; }
    void release();

   private:
    friend class ByteBudget;
    Grant(std::shared_ptr<State> state, std::uint64_t bytes) : state_(std::move(state)), bytes_(bytes) {}
    std::shared_ptr<State> state_;
    std::uint64_t bytes_ = 0;
  };

  explicit ByteBudget(std::uint64_t capacity);

  // Calls start with a grant of `bytes` once they fit beside what is held and every
  // earlier request has started. More than the whole budget is granted as the whole
  // budget, so such a request waits until nothing else is held, but never forever. A
  // request of no bytes starts at once.
  void request(std::uint64_t bytes, std::function<void(Grant)> start);

  std::uint64_t capacity() const;
  std::uint64_t held() const;
  // Requests not yet started.
  std::size_t waiting() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kesta
