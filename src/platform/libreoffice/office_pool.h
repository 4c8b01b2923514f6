// The process-wide pool of headless offices (LibreOffice's soffice.bin) that the office
// application objects lease.
//
// Each office runs with a private profile folder (mode 0700), which holds its temporary
// files, the base directories its environment names for the user's cache, configuration,
// data and runtime files, and its cache of shared extensions too, so that it writes nowhere
// else; it accepts UNO connections on a pipe with an unguessable name; the pipe is a unix
// socket that only its owner can connect to. Offices are started on demand, at most
// "OfficeInstances" at a time (registry, product key; default 1); a caller waits at most
// "OfficeQueueTimeout" seconds (default 30) for a free one. An office is replaced when its
// bridge dies, when it was killed at a conversion deadline ("OfficeTimeout", default 120 s
// per step), and after "OfficeMaxTasks" conversions (default 200): then without a gap, its
// replacement started in the background while it goes on serving, and retired only once
// the replacement is ready. Offices start from a copy of a profile prepared once, and kept
// in the user's cache for later processes (prepared_profile.h); each has a profile root of
// its own (office_root.h), and what earlier processes left is swept when the pool is made
// (stale_roots.h). Settings are read anew at each use. The keeper thread (process_keeper.h) forks,
// watches and ends the processes; none outlives the host process, and at exit the pool ends its
// offices and removes their profiles and pipes.
//
// This header is free of UNO types; tests and benchmarks use the functions at its end.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/libreoffice/prepared_profile.h"
#include "platform/libreoffice/stale_roots.h"
#include "platform/pool_settings.h"

namespace velmora {
class OfficeApplication;
}

namespace velmora::office {

class ChildProcess;
class OfficeConnection;
class ProcessKeeper;
using Clock = std::chrono::steady_clock;

// One office of the pool.
struct PooledOffice {
  enum class State { kStarting, kIdle, kBusy };

  PooledOffice();
  ~PooledOffice();
  PooledOffice(const PooledOffice&) = delete;
  PooledOffice& operator=(const PooledOffice&) = delete;

  // The process runs and the bridge stands.
  bool IsHealthy() const;

  State state = State::kStarting;
  std::string root_dir;  // profile, temporary files and log below it
  std::string pipe_name;
  std::shared_ptr<ChildProcess> process;
  std::unique_ptr<OfficeConnection> connection;
  std::vector<std::string> sockets;  // socket files it listened on, removed after it
  int tasks = 0;                     // documents opened on it
  bool broken = false;               // must not take further work
  bool ahead = false;                // started ahead (StartAhead), for whoever comes first
  // The office that replaces this one once it has done its share of work: started in the
  // background while this one goes on serving, which retires once the replacement is ready.
  enum class Replacement { kNone, kStarting, kReady, kFailed } replacement = Replacement::kNone;
  PooledOffice* replaces = nullptr;  // of a replacement while it starts: the office it replaces
};

class OfficePool {
 public:
  // The process's pool, made on first use and never destroyed. The owner of the process
  // state (process_state.h) shuts it down, first of all, at exit, and replaces it with a new
  // one on a reset (offices::Shutdown, offices::Reset).
  static OfficePool& Instance();

  // Exclusive use of one started office until destroyed; the office then goes back to the
  // pool, or is ended when it is broken or has done its share of work.
  class Lease {
   public:
    Lease(OfficePool* pool, PooledOffice* office) : pool_(pool), office_(office) {}
    Lease(Lease&& other) noexcept : pool_(other.pool_), office_(other.office_) {
      other.office_ = nullptr;
    }
    Lease& operator=(Lease&&) = delete;
    ~Lease();

    PooledOffice& office() const { return *office_; }
    ProcessKeeper& keeper() const;
    // The office is not to be used again: it is ended on return.
    void MarkBroken() const;

   private:
    OfficePool* pool_;
    PooledOffice* office_;
  };

  // An office of the pool: an idle one, else a newly started one while fewer than
  // "OfficeInstances" exist, else the first one to come free within "OfficeQueueTimeout".
  // Throws Error 429 when none can be had.
  Lease Acquire();

  // Has offices started in the background, on threads of their own, until the pool has
  // count of them (at most "OfficeInstances"), and returns at once: a caller that knows it
  // will soon want that many lets them start while it does its other work first. What
  // cannot be started is reported to the Acquire that then starts it. Idle until leased.
  void StartAhead(int count);

  // Pids of the office processes of the pool that have not ended yet (also those being
  // ended).
  std::vector<pid_t> LivePids() const;

  // Ends every office and its processes, removes their profiles, and refuses later
  // Acquire calls. Idempotent; runs at exit as the first step of the process state's
  // shutdown.
  void Shutdown();

 private:
  OfficePool();
  void Release(PooledOffice* office);
  // A thread that entered Acquire is done with the pool (its lease, if any, is released).
  void EndUse();
  // Makes the office's profile root and starts it there; from a copy of the kept profile,
  // once more from a profile prepared afresh when that fails.
  void Start(PooledOffice& office, const PoolSettings& settings);
  // Runs the office on its profile root until it answers (restarted while it asks to be:
  // set_up_again is then set); throws Error when it does not.
  void Launch(PooledOffice& office, const PoolSettings& settings, bool* set_up_again);
  void Retire(std::unique_ptr<PooledOffice> office);
  // With mutex_ held: the offices that count against "OfficeInstances" (those whose
  // replacement is on its way or ready do not; the replacement does).
  int Counted() const;
  // With mutex_ held: has a replacement for office started in the background.
  void StartReplacement(PooledOffice* office);
  // With mutex_ held: whether office is one of the pool's (Shutdown may have taken it).
  bool Holds(const PooledOffice* office) const;
  // With mutex_ held: office leaves the pool (nullptr when it is not one of the pool's); a
  // replacement starting for it forgets it.
  std::unique_ptr<PooledOffice> Remove(PooledOffice* office);
  // The starter's thread: starts the replacements one after the other.
  void RunStarter();

  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<PooledOffice>> offices_;
  bool closed_ = false;
  // Threads between entering Acquire and the end of their lease: they may be using the
  // office runtime, whose own teardown at exit follows the pool's shutdown, which waits
  // for them.
  int users_ = 0;
  std::condition_variable users_done_;
  std::unique_ptr<ProcessKeeper> keeper_;
  // Replacements being started (not in offices_ until they are ready), and the thread
  // that starts them.
  std::vector<std::unique_ptr<PooledOffice>> replacements_;
  std::vector<PooledOffice*> to_start_;
  std::condition_variable starter_wake_;
  bool starter_stop_ = false;
  std::thread starter_;
  // The threads that start offices ahead (StartAhead). Each sets its flag as the last thing
  // it does; one that has set it is joined at the next StartAhead or at the shutdown, so
  // that no thread of the pool still runs (its thread-local teardown included) while the
  // process exits.
  struct AheadThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<AheadThread> ahead_;
  // Joins, outside mutex_, the threads of ahead_ that have set their flag; leaves the
  // others running.
  void JoinEndedAheadThreads();
  // The profile copied for each office started.
  PreparedProfile profile_;
};

// For tests and benchmarks.

// The pids of the pool's live office processes (none before the pool's first use).
std::vector<pid_t> LiveOfficePids();

// The socket files below /tmp that office process pid listens on (its pipe, and the pipe
// by which an office finds another instance of its profile). A killed office leaves them.
std::vector<std::string> OfficeSocketFiles(pid_t pid);

// Registers the process's exit hook (process_state.h: the process state's shutdown, which ends
// the offices first) to run at exit once more, after whatever the office runtime has set up
// by now: exit handlers and the destructors of static objects run in the reverse order of
// their registration, and the runtime sets up type descriptions and caches of its bridges
// lazily, at the first calls through them. A shutdown that ran after those were torn down
// would leave the bridges' threads reading freed memory while the process ends. Until the
// owner of the process state has handed its hook over (offices::Attach), the pool's own
// shutdown is registered instead.
void RegisterShutdownAtExit();

// The pid of the office that an application object made by the pool leases; -1 for any
// other object.
pid_t LeasedOfficePid(const OfficeApplication& app);

}  // namespace velmora::office
