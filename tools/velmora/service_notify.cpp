/*
 * Sends the readiness, status and watchdog messages through sd_notify, with one mutex held across
 * each check and its send, so that concurrent callers neither repeat a message nor send statuses
 * out of order.
 */
#include "service_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace velmora::cli {

void NotifyServiceManager(const char* state) {
  // Without NOTIFY_SOCKET this is a no-op; a failure to send is not the command's.
  sd_notify(0, state);
}

ServiceNotifier::ServiceNotifier() {
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
    watchdog_half_ =
        std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(usec / 2));
  }
}

void ServiceNotifier::Ready() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ready_) return;
  ready_ = true;
  NotifyServiceManager("READY=1");
}

void ServiceNotifier::Status(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (text == status_) return;
  status_ = text;
  NotifyServiceManager(("STATUS=" + text).c_str());
}

void ServiceNotifier::Alive() {
  // Read before the lock is taken, since only the constructor writes it.
  if (watchdog_half_ == Clock::duration::zero()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = Clock::now();
  // A zero last_alive_ lets the first call send at once; with a usec of 30000000, calls within 15
  // s of the last send return here.
  if (last_alive_ != Clock::time_point{} && now - last_alive_ < watchdog_half_) return;
  last_alive_ = now;
  NotifyServiceManager("WATCHDOG=1");
}

std::string WatchingStatus(int converted, int failed, std::size_t waiting) {
  return "watching; converted " + std::to_string(converted) + ", failed " + std::to_string(failed) +
         ", waiting " + std::to_string(waiting);
}

}  // namespace velmora::cli
