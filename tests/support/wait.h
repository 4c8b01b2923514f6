// Waiting in the tests for something to happen: the condition itself is looked at again and
// again, with a generous limit, instead of sleeping for a time that is usually enough.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::test {

// Looks at done until it is true (then true) or limit has passed (then false, after one
// last look).
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(60));

// Looks at done every 20 ms until it is true, for a minute at most; then the test fails with
// "never came: WHAT" and goes on. For conditions that read a program's output.
void WaitUntil(const std::function<bool()>& done, const std::string& what);

// The id of the calling thread, as /proc/self/task names it.
pid_t ThisThreadId();

// Whether thread tid of this process is asleep in a futex wait (a mutex, a condition
// variable): its state in /proc is S and the system call it is in is futex.
bool ThreadWaitsOnFutex(pid_t tid);

// For its lifetime, a thread that ends the test program with a failure once limit has
// passed: a call that might never return (an open that waits on a FIFO, say) fails the test
// rather than hanging the run. Not a measure of speed: limit is far beyond what the call
// takes when it does not wait.
class Watchdog {
 public:
  Watchdog(std::string what, std::chrono::seconds limit);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable disarmed_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace velmora::test
