// Turnstile: lets work that starts in any order pass one point in the order its tickets
// were taken. A ticket is taken where the order is known (the window's thread, as
// requests arrive); its holder may run on any thread, waits for its turn at the point
// that must keep the order, and passes once through it. A ticket that is dropped
// without passing (its work failed earlier) passes then, so it never holds up the ones
// behind it. Any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace kesta {

class Turnstile {
  struct State {
    std::mutex mutex;
    std::condition_variable turned;
    std::uint64_t given = 0;             // tickets taken so far
    std::uint64_t next = 0;              // the ticket whose turn it is
    std::set<std::uint64_t> passed_out;  // passed ahead of their turn
  };

 public:
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept = default;
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { pass(); }

    std::uint64_t number() const { return number_; }
    // Waits until every ticket taken before this one has passed.
    void wait_turn() const;
    // Waits until fewer than `ahead` tickets taken before this one are still to pass (1:
    // its turn). Work done there is done for a few tickets at a time however many are
    // taken, and never holds up a ticket before it.
    void wait_within(std::uint64_t ahead) const;
    // Lets the tickets behind this one go; passing again does nothing.
    void pass() const;

   private:
    friend class Turnstile;
    Ticket(std::shared_ptr<State> state, std::uint64_t number) : state_(std::move(state)), number_(number) {}
    std::shared_ptr<State> state_;
    std::uint64_t number_ = 0;
  };

  Ticket take();

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kesta
