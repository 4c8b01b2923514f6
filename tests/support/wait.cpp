/*
 * Polls conditions against a steady-clock deadline, reads a thread's state from /proc, and ends
 * the program when a guarded scope outlasts its limit. Both polls look before they sleep, so a
 * condition already true costs no wait. The watchdog's thread and destructor share done_ under
 * mutex_.
 */
#include "support/wait.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace velmora::test {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void WaitUntil(const std::function<bool()>& done, const std::string& what) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << "never came: " << what;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

pid_t ThisThreadId() {
  return static_cast<pid_t>(::syscall(SYS_gettid));
}

bool ThreadWaitsOnFutex(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream stat(task + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state follows the command name, which is in parentheses and may hold any byte.
  const std::size_t close = line.rfind(')');
  // In "7 (a) b) S 1" the last parenthesis is at index 7, so the state is at 9.
  if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'S') {
    return false;
  }
  std::ifstream syscall(task + "/syscall");
  long number = -1;
  // A thread that is running again has the word "running" here, no number, and counts as not
  // waiting.
  if (!(syscall >> number)) return false;
  return number == SYS_futex;
}

Watchdog::Watchdog(std::string what, std::chrono::seconds limit)
    : thread_([this, what = std::move(what), limit] {
        std::unique_lock lock(mutex_);
        // The predicate also catches a done_ set before this wait began.
        if (disarmed_.wait_for(lock, limit, [this] { return done_; })) return;
        std::fprintf(stderr, "FAILED: %s did not return within %lld s\n", what.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        // Skips static destructors, which could block on the stuck call.
        std::_Exit(1);
      }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  disarmed_.notify_all();
  // The thread uses the members, so it must end before they go.
  thread_.join();
}

}  // namespace velmora::test
