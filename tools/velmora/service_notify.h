// Tells the service manager how a long-running command stands, when one started it with a
// notification socket (systemd's Type=notify: NOTIFY_SOCKET in the environment); otherwise
// does nothing. Never fails.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace velmora::cli {

// state: "READY=1", "STOPPING=1", "STATUS=...", as sd_notify(3) takes them.
void NotifyServiceManager(const char* state);

// What a watch tells the service manager as it runs: ready once, its status whenever it
// changes, and that it is alive (WATCHDOG=1) at half the interval that the manager gives in
// WATCHDOG_USEC, so that a watch that hangs is ended and started again. Safe to call from
// several threads.
class ServiceNotifier {
 public:
  ServiceNotifier();
  // READY=1, the first time only.
  void Ready();
  // STATUS=text, when it differs from the last one sent.
  void Status(const std::string& text);
  // WATCHDOG=1 when the manager watches the service and half its interval has passed since
  // the last one; cheap otherwise.
  void Alive();

 private:
  using Clock = std::chrono::steady_clock;
  std::mutex mutex_;
  bool ready_ = false;
  std::string status_;
  Clock::duration watchdog_half_{};  // zero: no watchdog
  Clock::time_point last_alive_{};
};

// "watching; converted N, failed M, waiting K": the status of a watch that reaches its store.
std::string WatchingStatus(int converted, int failed, std::size_t waiting);

}  // namespace velmora::cli
