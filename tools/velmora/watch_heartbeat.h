// A watch's heartbeat in its store (store/watchers.h), kept by a thread of its own every
// interval (at least a second, at most ten), so that `velmora status` sees which watchers
// run, even while a long round converts; the row goes when the watch stops.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::cli {

class WatchHeartbeat {
 public:
  // Starts the thread for the store of connect_string; the first heartbeat (with the table
  // made when missing) is tried at once and again at each interval until it works.
  WatchHeartbeat(const std::string& connect_string, double interval);
  // Stops the thread and removes the watcher's row (as far as the store lets it).
  ~WatchHeartbeat();
  WatchHeartbeat(const WatchHeartbeat&) = delete;
  WatchHeartbeat& operator=(const WatchHeartbeat&) = delete;

  // What the watch has in hand, for the next heartbeat.
  void Converting(int delta) { converting_ += delta; }
  void Failed(int count) { failed_ = count; }
  void OldestWaiting(int seconds) { oldest_waiting_ = seconds; }
  // The store has answered the watch: a heartbeat that still cannot be kept is told then
  // (while the store cannot be reached at all, the watch's own warning says so).
  void StoreAnswered() { store_answered_ = true; }

  // The lines the heartbeat has for the watch's standard error since the last call: a page
  // folder that differs from the other watchers' (an error), a heartbeat that cannot be kept
  // (a warning). For the watch's own thread.
  std::vector<std::string> TakeLines();

 private:
  void Run();
  void Say(std::string line);

  const std::string connect_string_;
  const int interval_;  // seconds
  std::atomic<int> converting_{0};
  std::atomic<int> failed_{0};
  std::atomic<int> oldest_waiting_{-1};
  std::atomic<bool> store_answered_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<std::string> lines_;
  std::thread thread_;
};

}  // namespace velmora::cli
