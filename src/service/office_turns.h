// A batch's turns at the offices: at most as many of its workers have a document in an
// office at once as it has turns, while the others read and stage their next report, so
// that no office waits for the database between two reports. A worker waits for a turn as
// long as it takes: only for another worker of the same batch, whose conversion has its own
// deadline (the pool's queue time is for callers competing for offices).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace velmora {

class OfficeTurns {
 public:
  explicit OfficeTurns(std::size_t turns) : free_(turns) {}
  OfficeTurns(const OfficeTurns&) = delete;
  OfficeTurns& operator=(const OfficeTurns&) = delete;

  // One turn, given back when it goes.
  class Turn {
   public:
    explicit Turn(OfficeTurns& turns) : turns_(&turns) { turns_->Take(); }
    Turn(Turn&& other) noexcept : turns_(other.turns_) { other.turns_ = nullptr; }
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (turns_) turns_->Give();
    }

   private:
    OfficeTurns* turns_;
  };

 private:
  void Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    given_back_.wait(lock, [this] { return free_ > 0; });
    --free_;
  }
  void Give() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++free_;
    }
    given_back_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable given_back_;
  std::size_t free_;
};

}  // namespace velmora
