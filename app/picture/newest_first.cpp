#include "app/picture/newest_first.h"

#include <thread>

#include "app/picture/picture_maker.h"

namespace kesta::picture {

void NewestFirst::run(std::function<void()> job) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (started_ < workers_) {
      ++started_;
      start = true;
    }
  }
  if (start) {
    std::thread([this] { work(); }).detach();
  } else {
    ready_.notify_one();
  }
}

int NewestFirst::queued() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(jobs_.size());
}

void NewestFirst::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return !jobs_.empty(); });
      job = std::move(jobs_.back());
      jobs_.pop_back();
    }
    job();
  }
}

NewestFirst& cover_requests() {
  static NewestFirst* requests = new NewestFirst(pictures_at_once() * 2);  // never destroyed: its workers never end
  return *requests;
}

}  // namespace kesta::picture
