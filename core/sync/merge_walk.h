// The walk along merge links received from the server during one call that applies
// remote records. The links may form a loop, so each record is followed into its
// survivor at most once per walk, and the nesting is bounded besides. Owned by the one
// call; its thread.
#pragma once

#include <functional>
#include <set>
#include <string>

namespace kesta::sync {

class MergeWalk {
 public:
  // One level deeper, held while a record is applied; not entered (and nothing to
  // apply) once the walk is as deep as it may go.
  class Level {
   public:
    explicit Level(MergeWalk& walk) : walk_(walk), entered_(walk.depth_ < kMaxNesting) {
      if (entered_) ++walk_.depth_;
    }
    ~Level() {
      if (entered_) --walk_.depth_;
    }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    bool entered() const { return entered_; }

   private:
    MergeWalk& walk_;
    bool entered_;
  };

  // True the first time this walk follows `uuid` into its survivor.
  bool follow_once(const std::string& uuid) { return merged_.insert(uuid).second; }

 private:
  static constexpr int kMaxNesting = 64;
  std::set<std::string, std::less<>> merged_;
  int depth_ = 0;
};

}  // namespace kesta::sync
