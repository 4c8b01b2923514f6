// How a run of the command takes SIGINT (Ctrl-C), SIGTERM and SIGHUP (its terminal or its
// session went away): the first one asks it to stop, so that it takes no new work, lets what
// is under way end (removing its files) and closes as usual; a second one ends the process at
// once, as if nothing had been set up (a SIGHUP ignored by whoever started the run, as nohup
// does, stays ignored). SIGPIPE is ignored meanwhile: a write to a pipe whose reader went
// away fails with EPIPE instead of ending the process (run_output.h makes that a request to
// stop).
#pragma once

#include <memory>

namespace velmora::cli {

// For as long as it lives. Made on the thread that then starts the run's threads: they
// take over its signal mask, so that no signal interrupts their system calls; the signals
// go to a thread of its own. Restores the earlier handlers and mask when it goes.
class Interruption {
 public:
  Interruption();
  ~Interruption();
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  // The signal that asked the run to stop; 0 while none did.
  static int Requested();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmora::cli
