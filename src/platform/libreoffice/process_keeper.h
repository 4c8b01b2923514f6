// The keeper of the office processes: one long-lived thread that starts, watches, stops and
// reaps the child processes of the office pool.
//
// Every child is forked by the keeper's own thread, because the kernel's parent-death
// signal (PR_SET_PDEATHSIG) fires when the thread that forked exits, not the process: a
// child forked by a short-lived caller thread would be killed with that thread. Each child
// runs in a process group of its own, gets SIGKILL when the keeper's thread (and so the
// host process) ends, and is reaped by the keeper only: the keeper waits for its own pids
// one by one and never for "any child", so it leaves the host's other children alone.
//
// All members are thread-safe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::office {

class Sandbox;
struct SandboxPolicy;
using Clock = std::chrono::steady_clock;

// A child process started by the keeper. Its state is kept by the keeper.
class ChildProcess {
 public:
  pid_t pid() const { return pid_; }

  // Whether the process has ended (looked at now, not at the keeper's last round).
  bool HasEnded();
  // The exit code when it ended by exiting; -1 while running or when killed by a signal.
  int ExitCode();
  // Whether the deadline set by SetDeadline passed and the process was killed for it.
  bool DeadlineHit() const;

 private:
  friend class ProcessKeeper;
  ChildProcess(pid_t pid, std::mutex* keeper_mutex) : pid_(pid), keeper_mutex_(keeper_mutex) {}
  // Takes note of the process's end, kills what is left of its group and reaps it. With
  // the keeper's mutex held.
  void Refresh();

  const pid_t pid_;
  std::mutex* const keeper_mutex_;
  // The fields below are guarded by the keeper's mutex.
  bool ended_ = false;
  int exit_code_ = -1;
  bool deadline_hit_ = false;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool ending_ = false;              // End() was called
  Clock::time_point kill_at_;        // when SIGKILL follows SIGTERM
  bool killed_ = false;              // SIGKILL sent to the group
  std::function<void()> after_end_;  // run by the keeper once the process is reaped
};

class ProcessKeeper {
 public:
  ProcessKeeper();
  // Shutdown().
  ~ProcessKeeper();
  ProcessKeeper(const ProcessKeeper&) = delete;
  ProcessKeeper& operator=(const ProcessKeeper&) = delete;

  // Starts program (an absolute path) with argv (argv[0] included) and the environment env
  // ("NAME=value" entries), its standard input on /dev/null and its standard output and
  // error appended to log_path. Returns once the process exists. Throws Error when it
  // cannot be forked or when the keeper has been shut down; a program that cannot be
  // executed shows as a child that ends at once with exit code 127.
  //
  // With no_network the child runs in a network namespace of its own, which has nothing
  // but a loopback device that is down: every connection it tries fails at once, and it
  // reaches no host, the local one included. Unix sockets bound to a path stay reachable
  // both ways. Where the system lets no process make a network namespace (not even in a
  // user namespace of its own), the child writes why to its log and ends at once with
  // exit code kNoNetworkExitCode, before the program runs.
  //
  // With a sandbox policy the child enters the confinement that policy describes
  // (office_sandbox.h) before the program runs; Spawn throws the Error of Sandbox::Prepare
  // when it refuses to start the program. A child that cannot enter a confinement that the
  // policy requires writes why to its log and ends with exit code Sandbox::kRefusedExitCode.
  std::shared_ptr<ChildProcess> Spawn(const std::string& program,
                                      const std::vector<std::string>& argv,
                                      const std::vector<std::string>& env,
                                      const std::string& log_path, bool no_network = false,
                                      const SandboxPolicy* sandbox = nullptr);
  static constexpr int kNoNetworkExitCode = 125;

  // Kills the child's process group with SIGKILL when deadline passes before
  // ClearDeadline; the child then shows DeadlineHit().
  void SetDeadline(ChildProcess& child, Clock::time_point deadline);
  void ClearDeadline(ChildProcess& child);

  // Kills the child's process group with SIGKILL now.
  void Kill(ChildProcess& child);

  // Ends the child without waiting for it: SIGTERM to its process group, SIGKILL after
  // grace when it is still there, then reaps it and calls after_end on a thread of the
  // keeper's, beside the cleanups of other children (for removing what the process left
  // behind; it must not call back into the keeper).
  // A child that has ended already is reaped and cleaned up at once; for one that was
  // ended before, only after_end is added (run on the caller's thread when the child is
  // gone already).
  void End(std::shared_ptr<ChildProcess> child, std::chrono::milliseconds grace,
           std::function<void()> after_end);

  // Pids of the children that have not been reaped yet.
  std::vector<pid_t> LivePids() const;

  // Ends every child as End does (with grace), waits until all are reaped and cleaned up,
  // and stops the keeper's thread. Later Spawn calls fail. Idempotent.
  void Shutdown(std::chrono::milliseconds grace);

 private:
  struct SpawnRequest;

  void Run();
  void ForkChild(SpawnRequest& request);
  void PollChildren(std::vector<std::function<void()>>& cleanups);

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // the keeper waits on it
  std::condition_variable done_;  // callers wait on it for their requests
  std::vector<SpawnRequest*> requests_;
  std::vector<std::shared_ptr<ChildProcess>> children_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmora::office
