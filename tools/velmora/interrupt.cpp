// The command's handling of SIGINT, SIGTERM, SIGHUP and SIGPIPE (interrupt.h).
#include "interrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>

namespace velmora::cli {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written by a signal handler");

// Which of kSignals the run takes; written before the handlers are set, read by them. A
// SIGHUP that the run's starter ignores (nohup) stays ignored.
bool taken[std::size(kSignals)];

// Runs on the watching thread (or any thread that does not block the signals). The first
// signal is noted; the handlers go back to the default at once, so that the next signal
// ends the process whatever the run is doing. Only async-signal-safe calls.
void OnSignal(int sig) {
  int none = 0;
  requested.compare_exchange_strong(none, sig);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (taken[i]) ::sigaction(kSignals[i], &dfl, nullptr);
  }
}

sigset_t Signals() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int s : kSignals) ::sigaddset(&set, s);
  return set;
}

}  // namespace

struct Interruption::State {
  struct sigaction previous[std::size(kSignals)];
  struct sigaction previous_pipe;
  sigset_t previous_mask;
  int wake[2] = {-1, -1};  // written to end the watching thread
  std::thread watcher;

  ~State() {
    if (watcher.joinable()) {
      const char byte = 0;
      while (::write(wake[1], &byte, 1) < 0 && errno == EINTR) {
      }
      watcher.join();
    }
    // A signal that comes from here on, with the handlers back, is handled as before the
    // run (by default: the process ends).
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      ::sigaction(kSignals[i], &previous[i], nullptr);
    }
    ::sigaction(SIGPIPE, &previous_pipe, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    for (int fd : wake) {
      if (fd >= 0) ::close(fd);
    }
  }
};

Interruption::Interruption() {
  requested = 0;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  auto state = std::make_unique<State>();
  state->wake[0] = wake[0];
  state->wake[1] = wake[1];
  const sigset_t set = Signals();
  ::pthread_sigmask(SIG_BLOCK, &set, &state->previous_mask);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  // No SA_RESTART: the one thread that takes the signals sees its read end with EINTR and
  // reads again. A runtime that runs handlers only between the calls it watches (the
  // thread sanitizer's) would otherwise never run this one while the read restarts.
  action.sa_flags = 0;
  ::sigfillset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], nullptr, &state->previous[i]);
    taken[i] = kSignals[i] != SIGHUP || state->previous[i].sa_handler != SIG_IGN;
  }
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (taken[i]) ::sigaction(kSignals[i], &action, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &state->previous_pipe);
  // The one thread that takes the signals: it waits for the end of the run, nothing else.
  state->watcher = std::thread([fd = wake[0]] {
    const sigset_t signals = Signals();
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    char byte;
    while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
  });
  state_ = std::move(state);
}

Interruption::~Interruption() = default;

int Interruption::Requested() {
  return requested.load();
}

}  // namespace velmora::cli
