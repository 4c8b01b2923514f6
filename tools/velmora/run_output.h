// The standard output and error of a run that converts (convert, watch, demo), written by a
// thread of their own. The run's threads only queue what they write, so that a reader that
// reads slowly, or not at all (a full pipe), never holds a worker up, and holds back the end
// of a run that was asked to stop a second at most. A reader that goes away (a closed pipe: the
// write fails with EPIPE, SIGPIPE being ignored during the run, see interrupt.h) is a
// request to stop, as SIGTERM is.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>

namespace velmora::cli {

class RunOutput {
 public:
  // Made after the run's Interruption, on the same thread (the writer takes over its signal
  // mask). Flushes std::cout and std::cerr first: what they hold comes before the run's
  // lines.
  RunOutput();
  // Finish(), without waiting for a reader that takes nothing.
  ~RunOutput();
  RunOutput(const RunOutput&) = delete;
  RunOutput& operator=(const RunOutput&) = delete;

  // The run's standard output and error. What is written goes to the writer when the stream
  // is flushed (and as it fills, a few kilobytes at a time), in the order of the flushes of
  // both. For one thread at a time (the batch's observer is called one call at a time).
  // Beyond a megabyte waiting for a reader, further lines are dropped and counted: a note on
  // standard error tells how many once the reader has caught up.
  std::ostream& out();
  std::ostream& err();

  // Whether the reader of standard output went away; the run is to stop then.
  bool Closed() const;

  // Waits until the writer has written everything that was flushed, or the output was
  // closed. Once stopping answers true (asked now and then meanwhile), the output is waited
  // for a second at most in all: what it takes meanwhile is written (a reader that reads
  // gets it), the rest is dropped.
  void Finish(const std::function<bool()>& stopping);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmora::cli
