// The workers that answer the web view's requests for covers, newest request first. A
// fast scroll through a long shelf asks for hundreds of covers whose cards are gone again
// at once; answered in the order asked (on the blocking pool, whose queue is first come,
// first served), the covers of the cards now in view waited behind every one scrolled
// past. Taken newest first, the last screen's covers come next, and the rest follow (the
// web view does not stop an image's load when the image leaves the page, so they are
// still made, after). Thread-safe; the program's own
// workers (cover_requests()) live as long as the program.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kesta::picture {

class NewestFirst {
 public:
  // `workers` threads, started as the first jobs come.
  explicit NewestFirst(int workers) : workers_(workers) {}
  // Waits for the jobs being run; those still queued are dropped.
  ~NewestFirst();
  NewestFirst(const NewestFirst&) = delete;
  NewestFirst& operator=(const NewestFirst&) = delete;

  // Runs `job` on a worker once every job given after it has been taken.
  void run(std::function<void()> job);

  int queued() const;

 private:
  void work();

  const int workers_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::function<void()>> jobs_;  // the last is the newest
  std::vector<std::thread> threads_;
  bool ending_ = false;
};

// The workers of the asset scheme's cover requests: twice as many as pictures are made at
// once, so that reading kept copies and covers' bytes keeps the drawing children busy.
NewestFirst& cover_requests();

}  // namespace kesta::picture
