// What the process keeps for its whole life, with one owner: the pool of offices, the pool of
// database connections, the ODBC environment, and the smaller process-wide parts (the factory
// in use, the gates of SQLite files, the write-back queues, the claims among this process's
// holders, the shared property groups, the registry file's text between reads). Each part
// keeps its own code where it is; the owner makes it on first use, ends the parts in a fixed
// order, and lets tests start again from nothing.
//
// The order of Shutdown, stage by stage (Stage):
//   1. kOffices: the office processes (the office layer's pool, ended through
//      offices::Shutdown, then parts of this stage). First, because a conversion under way
//      may still use a database connection, and because the office runtime's own teardown at
//      exit must find no thread of the pool in it.
//   2. kConnections: the pooled database connections: the reaper stops, the idle ones are
//      disconnected, and later ones are disconnected when they are given back.
//   3. kOdbcEnvironment: the process's ODBC environment is let go; the handle is freed once
//      the last connection made from it has closed (open ones keep it).
//   4. kRest: everything else (factory in use, gates, write-back queues, claims, shared
//      properties), which holds no thread, process or session.
// Within a stage, parts end in the reverse order of their making.
//
// At exit Shutdown runs from one hook (ExitHook), registered with std::atexit by the office
// layer before it first uses its runtime and again at the points where that runtime sets
// itself up lazily (offices::Attach): exit handlers run in the reverse order of their
// registration, so the hook runs before the teardown of whatever the runtime had set up.
// Where no office layer registers it (Windows, where a DLL's exit handlers run under the
// loader lock and may join no thread), nothing is ended at exit: the process's end ends it.
//
// The owner and its parts are never destroyed: threads that still convert while the process
// exits may reach them after static objects are torn down. A part that Reset lets go is kept
// (never freed) for whoever still holds a reference to it.
//
// A child of fork() owns nothing of its parent's state: the offices are the parent's children,
// the pooled connections the parent's sessions, the claims the parent's, and the threads that
// serve them are not in the child. The first use of the process state in the child (the fork
// is noted by the system, NoteForks) makes the child a new state, as a new process has: the
// parent's state and the office pool are left exactly as the fork copied them, unused, never
// ended and never touched (ending them would end the parent's offices and sessions), and what
// they hold (memory, descriptors) stays with them. The child's exit hook ends the child's own
// offices only. The fork is to come between the library's calls: a thread of the parent's
// that was inside one at the fork may have held a lock that the child then finds held.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora {

class ProcessState {
 public:
  enum class Stage { kOffices, kConnections, kOdbcEnvironment, kRest };

  // One part of the process state. A type T used with Use<T>() derives from it, is default
  // constructible and names its stage as `static constexpr ProcessState::Stage kStage`.
  class Part {
   public:
    virtual ~Part() = default;
    // Ends what the part runs (threads, processes, sessions). The part stays usable for
    // threads that still reach it: what they ask of it later works or fails cleanly, but
    // starts nothing that would outlive the process. Called once.
    virtual void Shutdown() {}
  };

  // The process's state, made on first use; in the child of a fork, the child's own, made on
  // its first use there (see above).
  static ProcessState& Get();

  ProcessState(const ProcessState&) = delete;
  ProcessState& operator=(const ProcessState&) = delete;

  // The part of type T, made on first use (also after Shutdown). Thread-safe; lock-free once
  // the part exists.
  template <class T>
  T& Use() {
    static const std::size_t slot = NextSlot();
    if (auto* part = slots_[slot].load(std::memory_order_acquire)) return static_cast<T&>(*part);
    return static_cast<T&>(Make(slot, T::kStage, []() -> std::unique_ptr<ProcessState::Part> {
      return std::make_unique<T>();
    }));
  }

  // Ends the process's offices, then its pooled connections, then lets its ODBC environment
  // go, then the rest (see above). Runs once: later calls return at once (until Reset).
  void Shutdown();

  // For tests: Shutdown, then forgets every part (the factory in use among them), the office
  // pool and the registry file's text: the next use of each makes it anew, as in a new
  // process. Only while no other thread uses the process state.
  void Reset();

  // The hook that runs Shutdown at exit, for std::atexit.
  static void ExitHook();

 private:
  using Maker = std::unique_ptr<ProcessState::Part> (*)();
  static constexpr std::size_t kSlots = 16;

  ProcessState();
  static std::size_t NextSlot();
  // In the child of a fork, before its first use of the process state: a new state in place
  // of the parent's, and a new office pool (offices::Forget).
  static void StartAfterFork();
  ProcessState::Part& Make(std::size_t slot, Stage stage, Maker make);

  // Recursive: a part's constructor may use another part.
  std::recursive_mutex mutex_;
  std::atomic<ProcessState::Part*> slots_[kSlots] = {};
  struct Made {
    ProcessState::Part* part;
    Stage stage;
  };
  std::vector<Made> made_;  // in the order of making
  bool shut_down_ = false;
  // The parts made so far, owned here for the life of the process (see above).
  std::vector<std::unique_ptr<ProcessState::Part>> owned_;
  // In the child of a fork: the state the fork copied, kept as it is (see above), and
  // reachable, so that a leak checker at the child's exit takes none of it for lost.
  ProcessState* before_fork_ = nullptr;
};

// The office layer's part of the process state, reached through these functions; one
// implementation per build: the pool's own where the office layer is linked in
// (libreoffice/office_pool.cpp), the backend module's through its loader
// (libreoffice/backend_loader.cpp), none on Windows (win/office_automation.cpp), where each
// office application is a process of its own.
namespace offices {

// Hands the office layer the process's exit hook, which it registers with std::atexit before
// it first uses its runtime and again wherever the runtime sets itself up lazily. Until it
// has one, the office layer registers the shutdown of its pool alone.
void Attach(void (*exit_hook)());

// Ends every office and its processes and removes their profiles; the pool refuses later
// use. Nothing when no pool was made.
void Shutdown();

// For tests: Shutdown, and the next use makes a new pool.
void Reset();

// Sweeps what hosts killed beside this process left of their offices (profile roots and
// their sockets) when that sweep is due (owner_files::SweepDue), if this process has a pool:
// for a long-running process between its conversions. Nothing where offices leave nothing to
// sweep. Never throws.
void SweepLeftovers() noexcept;

// In the child of a fork: the pool is forgotten as the fork copied it (its offices, their
// bridges and its threads are the parent's: nothing of them is ended or touched), and the
// next use makes a new pool of the child's own.
void Forget();

}  // namespace offices

// The system's notice of fork (posix/forks.cpp; none on Windows, which has no fork): after
// the first call, in_child runs in the child process of every fork, before fork returns
// there, on the one thread the child has. It may only do what is async-signal-safe (set an
// atomic flag). Later calls change nothing.
void NoteForks(void (*in_child)());

}  // namespace velmora
