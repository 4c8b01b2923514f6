#include "platform/libreoffice/office_pool.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <com/sun/star/uno/Exception.hpp>
#include <com/sun/star/uno/RuntimeException.hpp>
#include <cppuhelper/exc_hlp.hxx>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/error.h"
#include "platform/libreoffice/office_connection.h"
#include "platform/libreoffice/office_root.h"
#include "platform/libreoffice/office_sandbox.h"
#include "platform/libreoffice/process_keeper.h"
#include "platform/libreoffice/stale_roots.h"
#include "platform/owner_files.h"
#include "platform/process_state.h"
#include "platform/system.h"

namespace velmora::office {

namespace {

constexpr int kMaxRestarts = 3;
// How long the shutdown waits for the threads still using the pool.
constexpr std::chrono::seconds kUsersGrace{10};

// Registers the page converter in a profile the way the office registers the components
// of a user's extensions: their services and types are listed in the unorc file of the
// profile's component registry, which the office reads when it starts.
void RegisterComponent(const std::string& profile_dir) {
  const std::string component = ComponentDir();
  for (const char* file : {"/services.rdb", "/types.rdb"}) {
    if (::access((component + file).c_str(), R_OK) != 0) {
      throw SystemError(errno, kSource, component + file);
    }
  }
  const std::filesystem::path registry =
      std::filesystem::path(profile_dir) / "user/uno_packages/cache/registry" /
      "com.sun.star.comp.deployment.component.PackageRegistryBackend";
  std::error_code ec;
  std::filesystem::create_directories(registry, ec);
  if (ec) throw SystemError(ec.value(), kSource, registry.string());
  const std::string unorc = (registry / "unorc").string();
  WriteLines(unorc, {"[Bootstrap]", "UNO_SERVICES=" + FileUrl(component + "/services.rdb"),
                     "UNO_TYPES=" + FileUrl(component + "/types.rdb")});
  if (::access(unorc.c_str(), R_OK) != 0) throw SystemError(errno, kSource, unorc);
}

// The process's pools: the one in use, and those that a reset of the process state replaced
// (shut down, kept for whoever still holds a reference). Never destroyed.
struct Pools {
  std::mutex mutex;
  std::atomic<OfficePool*> current{nullptr};
  std::vector<std::unique_ptr<OfficePool>> made;
  // In the child of a fork: the pools the fork copied, kept as they are and reachable, so
  // that a leak checker at the child's exit takes none of them for lost.
  Pools* before_fork = nullptr;
};

// The process's pools; in the child of a fork, the child's own once it has forgotten the
// parent's (offices::Forget), whose lock a thread of the parent's may have held.
std::atomic<Pools*>& PoolsInUse() {
  static std::atomic<Pools*> pools{new Pools()};
  return pools;
}

Pools& ThePools() {
  return *PoolsInUse().load(std::memory_order_acquire);
}

// The process's exit hook (process_state.h), once the owner of the process state has handed it
// over.
std::atomic<void (*)()> exit_hook{nullptr};

// The pool's shutdown alone, for a process that has not handed over its exit hook.
void ShutdownAtExit() {
  velmora::offices::Shutdown();
}

}  // namespace

void RegisterShutdownAtExit() {
  void (*hook)() = exit_hook.load();
  std::atexit(hook ? hook : &ShutdownAtExit);
}

PooledOffice::PooledOffice() = default;
PooledOffice::~PooledOffice() = default;

bool PooledOffice::IsHealthy() const {
  return !broken && process && !process->HasEnded() && connection && connection->IsAlive();
}

OfficePool::Lease::~Lease() {
  if (!office_) return;
  pool_->Release(office_);
  pool_->EndUse();
}

void OfficePool::EndUse() {
  std::lock_guard lock(mutex_);
  if (--users_ == 0) users_done_.notify_all();
}

ProcessKeeper& OfficePool::Lease::keeper() const {
  return *pool_->keeper_;
}

void OfficePool::Lease::MarkBroken() const {
  std::lock_guard lock(pool_->mutex_);
  office_->broken = true;
}

OfficePool& OfficePool::Instance() {
  Pools& pools = ThePools();
  if (OfficePool* pool = pools.current.load(std::memory_order_acquire)) return *pool;
  std::lock_guard lock(pools.mutex);
  if (OfficePool* pool = pools.current.load(std::memory_order_acquire)) return *pool;
  pools.made.push_back(std::unique_ptr<OfficePool>(new OfficePool()));
  pools.current.store(pools.made.back().get(), std::memory_order_release);
  return *pools.made.back();
}

OfficePool::OfficePool()
    : keeper_(std::make_unique<ProcessKeeper>()), profile_(*keeper_, [this] {
        std::lock_guard lock(mutex_);
        return closed_;
      }) {
  (void)owner_files::SweepDue("office-roots");
  RemoveStaleLeftovers();
}

namespace {

// Brings the office runtime up once (a connect to a pipe that nobody serves does), then
// registers the shutdown at exit again, so that it runs before what the runtime set up.
// The runtime's way of passing exceptions between its environments (an exception raised
// into this code, and one caught and handed back, as the bridges' threads do with the
// failures of calls) sets up objects of its own on first use, which are torn down at exit:
// it is used once here, so that they come before the shutdown too, whichever thread would
// first have used them later (a bridge's thread, while the pool's offices were still up).
void BringRuntimeUp() {
  static const bool up = [] {
    try {
      OfficeConnection::TryConnect("velmora_" + sys::RandomHex(16));
    } catch (...) {
      // Reported by the start of an office.
    }
    try {
      cppu::throwException(css::uno::Any(css::uno::RuntimeException("set up")));
    } catch (const css::uno::RuntimeException&) {
      const css::uno::Any caught = cppu::getCaughtException();
      (void)caught;
    } catch (...) {
      // A runtime that cannot even do that has failed the connect above.
    }
    RegisterShutdownAtExit();
    return true;
  }();
  (void)up;
}

}  // namespace

OfficePool::Lease OfficePool::Acquire() {
  // The shutdown at exit waits for the threads in the pool and must run before the office
  // runtime's own teardown. Registered before this thread first touches the runtime, then
  // again once the runtime is up (a connect to a pipe that nobody serves brings it up) and
  // once an office answers (see Start), each time after what the runtime set up so far:
  // handlers run in the reverse order of their registration.
  static const bool registered = (RegisterShutdownAtExit(), true);
  (void)registered;

  // A long-running host sweeps the roots that killed processes left from time to time, not
  // only when its pool is made.
  if (owner_files::SweepDue("office-roots")) RemoveStaleLeftovers();

  std::unique_lock lock(mutex_);
  ++users_;
  // Counted until the lease ends; on every other way out, here.
  struct Use {
    OfficePool* pool;
    std::unique_lock<std::mutex>& lock;
    bool leased = false;
    ~Use() {
      if (leased) return;
      if (lock.owns_lock()) lock.unlock();
      pool->EndUse();
    }
  } use{this, lock};
  lock.unlock();

  BringRuntimeUp();

  const PoolSettings settings = PoolSettings::Read();
  const auto give_up = Clock::now() + settings.queue_timeout;
  lock.lock();
  for (;;) {
    if (closed_) throw Error(errc::kCantCreate, kSource, "The office pool has been shut down");

    // Offices that died while idle are replaced.
    std::vector<PooledOffice*> dying;
    for (auto& office : offices_) {
      if (office->state == PooledOffice::State::kIdle && !office->IsHealthy()) {
        dying.push_back(office.get());
      }
    }
    if (!dying.empty()) {
      std::vector<std::unique_ptr<PooledOffice>> dead;
      for (PooledOffice* office : dying) dead.push_back(Remove(office));
      lock.unlock();
      for (auto& office : dead) Retire(std::move(office));
      lock.lock();
      continue;
    }

    // An idle office, one that is not being replaced first.
    PooledOffice* idle = nullptr;
    for (auto& office : offices_) {
      if (office->state != PooledOffice::State::kIdle) continue;
      if (!idle || (idle->replacement != PooledOffice::Replacement::kNone &&
                    office->replacement == PooledOffice::Replacement::kNone)) {
        idle = office.get();
      }
    }
    if (idle) {
      idle->state = PooledOffice::State::kBusy;
      use.leased = true;
      return Lease(this, idle);
    }

    if (Counted() < settings.instances) {
      offices_.push_back(std::make_unique<PooledOffice>());
      PooledOffice* office = offices_.back().get();
      lock.unlock();
      bool started = false;
      std::string failure;
      try {
        Start(*office, settings);
        started = true;
      } catch (const std::exception& e) {
        const auto* error = dynamic_cast<const Error*>(&e);
        failure = error ? error->description() : e.what();
      } catch (...) {
        failure = "The office could not be started";
      }
      if (!started) {
        lock.lock();
        std::unique_ptr<PooledOffice> failed = Remove(office);
        freed_.notify_all();
        lock.unlock();
        if (failed) Retire(std::move(failed));
        throw Error(errc::kCantCreate, kSource, failure);
      }
      lock.lock();
      office->state = PooledOffice::State::kBusy;
      use.leased = true;
      return Lease(this, office);
    }

    // An office started ahead is for the callers: they wait for its start, which has a
    // deadline of its own, and not only for the queue time; it tells them when it is ready
    // or failed.
    if (std::any_of(offices_.begin(), offices_.end(), [](const auto& o) {
          return o->ahead && o->state == PooledOffice::State::kStarting;
        })) {
      freed_.wait(lock);
      continue;
    }
    if (freed_.wait_until(lock, give_up) == std::cv_status::timeout) {
      bool any_idle = std::any_of(offices_.begin(), offices_.end(), [](const auto& o) {
        return o->state == PooledOffice::State::kIdle;
      });
      if (!any_idle && Counted() >= settings.instances) {
        throw Error(errc::kCantCreate, kSource,
                    "No office became free within " +
                        std::to_string(settings.queue_timeout.count()) + " s");
      }
    }
  }
}

void OfficePool::StartAhead(int count) {
  JoinEndedAheadThreads();
  const PoolSettings settings = PoolSettings::Read();
  {
    std::lock_guard lock(mutex_);
    if (closed_ || std::min(count, settings.instances) <= Counted()) return;
  }
  // As in Acquire: the shutdown at exit is registered before the office runtime is first
  // touched, and again once it is up, so that it runs before the runtime's own teardown and
  // waits for the starting threads. Here on the caller's thread, before any office starts:
  // the process cannot be exiting meanwhile.
  static const bool registered = (RegisterShutdownAtExit(), true);
  (void)registered;
  BringRuntimeUp();
  int wanted = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    wanted = std::min(count, settings.instances) - Counted();
    // Each starting thread counts as a user from here on, so that the shutdown waits for it.
    if (wanted > 0) users_ += wanted;
  }
  for (int i = 0; i < wanted; ++i) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto start = [this, settings, done] {
      PooledOffice* office = nullptr;
      {
        std::lock_guard lock(mutex_);
        // Taken by callers meanwhile, or shut down: none is wanted any more.
        if (!closed_ && Counted() < settings.instances) {
          offices_.push_back(std::make_unique<PooledOffice>());
          office = offices_.back().get();
          office->ahead = true;
        }
      }
      if (office) {
        bool started = false;
        try {
          Start(*office, settings);
          started = true;
        } catch (...) {
          // The caller that starts an office then is told why none can be had.
        }
        std::unique_ptr<PooledOffice> gone;
        {
          std::lock_guard lock(mutex_);
          if (started && !closed_ && Holds(office)) {
            office->state = PooledOffice::State::kIdle;
          } else {
            gone = Remove(office);
          }
          freed_.notify_all();
        }
        if (gone) Retire(std::move(gone));
      }
      // Before EndUse: once the shutdown has seen every user leave, each of these threads
      // has set its flag and may be joined.
      done->store(true);
      EndUse();
    };
    try {
      std::thread thread(start);
      std::lock_guard lock(mutex_);
      ahead_.push_back({std::move(thread), std::move(done)});
    } catch (const std::system_error&) {
      EndUse();  // no thread: the office starts when it is asked for
    }
  }
}

void OfficePool::JoinEndedAheadThreads() {
  std::vector<AheadThread> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto it = ahead_.begin(); it != ahead_.end();) {
      if (it->done->load()) {
        ended.push_back(std::move(*it));
        it = ahead_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (AheadThread& ahead : ended) {
    if (ahead.thread.get_id() == std::this_thread::get_id()) {
      ahead.thread.detach();
    } else {
      ahead.thread.join();
    }
  }
}

void OfficePool::Start(PooledOffice& office, const PoolSettings& settings) {
  std::string root = (std::filesystem::temp_directory_path() / "velmora-office-XXXXXX").string();
  if (::mkdtemp(root.data()) == nullptr) throw SystemError(errno, kSource, root);  // mode 0700
  // What Shutdown reads of a starting office (its process, root and sockets) is written
  // under the pool's lock; this thread alone writes it, so its own reads need none.
  {
    std::lock_guard lock(mutex_);
    office.root_dir = root;
  }
  WriteOwner(root);
  if (std::string failed; const int error = MakeOfficeFolders(root, &failed)) {
    throw SystemError(error, kSource, failed);
  }
  office.pipe_name = "velmora_" + sys::RandomHex(16);
  const std::string profile_url = FileUrl(root + "/profile");
  {
    std::vector<std::string> sockets{PipePrefix() + office.pipe_name};
    for (const std::string& path : ProfilePipeSockets(profile_url)) sockets.push_back(path);
    std::lock_guard lock(mutex_);
    office.sockets = std::move(sockets);
  }
  WriteLines(root + "/sockets", office.sockets);
  // A copy of the prepared profile starts at once, where a fresh one takes two starts.
  const std::string profile_dir = root + "/profile";
  bool from_cache = false;
  profile_.CopyTo(profile_dir, Clock::now() + settings.step_timeout, &from_cache);
  bool set_up_again = false;
  try {
    Launch(office, settings, &set_up_again);
  } catch (const Error&) {
    {
      std::lock_guard lock(mutex_);
      if (!from_cache || closed_) throw;
    }
    // The profile kept from an earlier run may be what keeps the office from starting: it
    // is dropped, and the office starts once more from a profile prepared afresh.
    profile_.ForgetCached();
    std::error_code ignored;
    std::filesystem::remove_all(profile_dir, ignored);
    profile_.CopyTo(profile_dir, Clock::now() + settings.step_timeout, &from_cache);
    Launch(office, settings, &set_up_again);
    return;
  }
  // An office that had to set up its copy of the kept profile found it incomplete.
  if (from_cache && set_up_again) profile_.ForgetCached();
}

void OfficePool::Launch(PooledOffice& office, const PoolSettings& settings, bool* set_up_again) {
  const std::string root = office.root_dir;
  const std::vector<std::string> argv =
      OfficeArguments(root, "pipe,name=" + office.pipe_name + ";urp;StarOffice.ComponentContext");
  const std::vector<std::string> env = OfficeEnvironment(root);
  const std::string log = root + "/office.log";
  const SandboxPolicy sandbox = OfficePolicy(root, settings);

  for (int restarts = 0;; ++restarts) {
    // No network at all: a document's links (pictures, style sheets, linked data) are never
    // fetched, and no host that never answers can hold the office.
    // The page converter is registered again after the first start, which sets the profile
    // up afresh.
    RegisterComponent(root + "/profile");
    {
      auto child = keeper_->Spawn(kOfficeProgram, argv, env, log, /*no_network=*/true, &sandbox);
      std::lock_guard lock(mutex_);
      office.process = std::move(child);
    }
    // Each start of the process is a step under the conversion deadline (a fresh profile
    // makes the first one end early, asking for the second).
    keeper_->SetDeadline(*office.process, Clock::now() + settings.step_timeout);
    // While the office starts, the profile this pool has just prepared is kept for later
    // pools.
    profile_.KeepOnce();
    for (;;) {
      if (office.process->HasEnded()) {
        const int code = office.process->ExitCode();
        const bool hit = office.process->DeadlineHit();
        keeper_->End(office.process, kEndGrace, nullptr);
        if (code == kRestartExitCode && restarts < kMaxRestarts) {
          *set_up_again = true;
          // A confined office cannot remove its socket files from /tmp, and the next start
          // on the same profile would find the one named after it still there.
          RemoveLeftovers("", office.sockets);
          break;
        }
        if (code == ProcessKeeper::kNoNetworkExitCode && !hit) {
          throw Error(errc::kCantCreate, kSource,
                      "The office cannot be started cut off from the network: this system lets "
                      "it have no network namespace of its own");
        }
        if (code == Sandbox::kRefusedExitCode && !hit) {
          throw Error(errc::kCantCreate, kSource,
                      "The office is not started: it could not be confined as "
                      "OfficeSandbox=required asks (its log says why)");
        }
        throw Error(
            errc::kCantCreate, kSource,
            hit ? "The office did not start within " +
                      std::to_string(settings.step_timeout.count()) + " s"
                : "The office ended while starting (exit code " + std::to_string(code) + ")");
      }
      {
        std::lock_guard lock(mutex_);
        if (closed_) {
          throw Error(errc::kCantCreate, kSource, "The office pool has been shut down");
        }
      }
      try {
        office.connection = OfficeConnection::TryConnect(office.pipe_name);
      } catch (const css::uno::Exception&) {
        office.connection.reset();  // answering, but not ready yet
      }
      if (office.connection) {
        keeper_->ClearDeadline(*office.process);
        if (office.process->DeadlineHit()) {
          office.connection.reset();
          continue;  // killed just now: reported above
        }
        std::vector<std::string> sockets = office.sockets;
        for (const std::string& path : ListeningSockets(office.process->pid())) {
          if (std::find(sockets.begin(), sockets.end(), path) == sockets.end()) {
            sockets.push_back(path);
          }
        }
        {
          std::lock_guard lock(mutex_);
          office.sockets = std::move(sockets);
        }
        WriteLines(office.root_dir + "/sockets", office.sockets);
        // The shutdown at exit is registered again with each office that answers, so that
        // it runs before the teardown of whatever UNO has set up by now (for the bridges of
        // the offices before this one too).
        RegisterShutdownAtExit();
        return;
      }
      std::this_thread::sleep_for(kConnectRetry);
    }
  }
}

void OfficePool::Release(PooledOffice* office) {
  using Replacement = PooledOffice::Replacement;
  const PoolSettings settings = PoolSettings::Read();
  std::unique_ptr<PooledOffice> retired;
  {
    std::lock_guard lock(mutex_);
    if (!Holds(office)) return;  // taken by Shutdown
    bool retire = closed_ || !office->IsHealthy() || office->replacement == Replacement::kReady;
    if (!retire && office->tasks >= settings.max_tasks) {
      // Its share of work is done: it serves on until its replacement is ready, unless no
      // replacement could be started.
      if (office->replacement == Replacement::kNone) StartReplacement(office);
      retire = office->replacement == Replacement::kFailed;
    }
    if (!retire && office->replacement == Replacement::kNone && Counted() > settings.instances) {
      retire = true;  // fewer offices are wanted now
    }
    if (retire) {
      retired = Remove(office);
    } else {
      office->state = PooledOffice::State::kIdle;
    }
    freed_.notify_one();
  }
  if (retired) Retire(std::move(retired));
}

int OfficePool::Counted() const {
  int counted = static_cast<int>(replacements_.size());
  for (const auto& office : offices_) {
    if (office->replacement == PooledOffice::Replacement::kNone ||
        office->replacement == PooledOffice::Replacement::kFailed) {
      ++counted;
    }
  }
  return counted;
}

bool OfficePool::Holds(const PooledOffice* office) const {
  return std::any_of(offices_.begin(), offices_.end(),
                     [&](const auto& o) { return o.get() == office; });
}

std::unique_ptr<PooledOffice> OfficePool::Remove(PooledOffice* office) {
  std::unique_ptr<PooledOffice> removed;
  auto it = std::find_if(offices_.begin(), offices_.end(),
                         [&](const auto& o) { return o.get() == office; });
  if (it != offices_.end()) {
    removed = std::move(*it);
    offices_.erase(it);
  }
  for (auto& replacement : replacements_) {
    if (replacement->replaces == office) replacement->replaces = nullptr;
  }
  return removed;
}

void OfficePool::StartReplacement(PooledOffice* office) {
  office->replacement = PooledOffice::Replacement::kStarting;
  replacements_.push_back(std::make_unique<PooledOffice>());
  replacements_.back()->replaces = office;
  to_start_.push_back(replacements_.back().get());
  if (!starter_.joinable()) starter_ = std::thread([this] { RunStarter(); });
  starter_wake_.notify_one();
}

void OfficePool::RunStarter() {
  std::unique_lock lock(mutex_);
  for (;;) {
    starter_wake_.wait(lock, [&] { return starter_stop_ || !to_start_.empty(); });
    if (starter_stop_) return;
    PooledOffice* replacement = to_start_.front();
    to_start_.erase(to_start_.begin());
    lock.unlock();
    bool started = false;
    try {
      Start(*replacement, PoolSettings::Read());
      started = true;
    } catch (...) {
      // The office it replaces is retired at its next return, as without a replacement.
    }
    lock.lock();
    std::unique_ptr<PooledOffice> made;
    auto it = std::find_if(replacements_.begin(), replacements_.end(),
                           [&](const auto& o) { return o.get() == replacement; });
    made = std::move(*it);
    replacements_.erase(it);
    PooledOffice* replaced = made->replaces;
    made->replaces = nullptr;
    std::vector<std::unique_ptr<PooledOffice>> retired;
    if (started && !closed_) {
      made->state = PooledOffice::State::kIdle;
      offices_.push_back(std::move(made));
      if (replaced) {
        replaced->replacement = PooledOffice::Replacement::kReady;
        if (replaced->state == PooledOffice::State::kIdle) retired.push_back(Remove(replaced));
      }
    } else {
      if (replaced) replaced->replacement = PooledOffice::Replacement::kFailed;
      retired.push_back(std::move(made));
    }
    freed_.notify_all();
    lock.unlock();
    for (auto& office : retired) {
      if (office) Retire(std::move(office));
    }
    lock.lock();
  }
}

void OfficePool::Retire(std::unique_ptr<PooledOffice> office) {
  if (office->connection) {
    try {
      office->connection->Dispose();
    } catch (...) {
      // The bridge is gone already.
    }
    office->connection.reset();
  }
  if (office->process) {
    keeper_->End(office->process, kEndGrace, [root = office->root_dir, sockets = office->sockets] {
      RemoveLeftovers(root, sockets);
    });
  } else {
    RemoveLeftovers(office->root_dir, office->sockets);
  }
}

std::vector<pid_t> OfficePool::LivePids() const {
  return keeper_->LivePids();
}

void OfficePool::Shutdown() {
  std::vector<std::unique_ptr<PooledOffice>> idle;
  // Of offices in use or starting, what is needed to end them, taken under the lock: a
  // starting office's thread is still filling it in.
  struct InUse {
    std::shared_ptr<ChildProcess> process;
    std::string root_dir;
    std::vector<std::string> sockets;
    bool starting;
  };
  std::vector<InUse> busy;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    for (auto& office : offices_) {
      if (office->state == PooledOffice::State::kIdle) {
        // Retired below, before a replacement still starting for it is done: the starter
        // must not reach it afterwards.
        for (auto& replacement : replacements_) {
          if (replacement->replaces == office.get()) replacement->replaces = nullptr;
        }
        idle.push_back(std::move(office));
      } else {
        busy.push_back({office->process, office->root_dir, office->sockets,
                        office->state == PooledOffice::State::kStarting});
      }
    }
    offices_.erase(std::remove(offices_.begin(), offices_.end(), nullptr), offices_.end());
    freed_.notify_all();
  }
  for (auto& office : idle) Retire(std::move(office));
  // Offices in use are ended under their users, whose calls then fail; those still starting
  // have nothing to finish and are killed at once (started ahead, they may never have been
  // wanted).
  for (InUse& office : busy) {
    if (office.process) {
      keeper_->End(office.process, office.starting ? std::chrono::milliseconds(0) : kEndGrace,
                   [root = std::move(office.root_dir), sockets = std::move(office.sockets)] {
                     RemoveLeftovers(root, sockets);
                   });
    }
  }
  keeper_->Shutdown(kEndGrace);
  // The offices still starting in the background have failed by now.
  {
    std::lock_guard lock(mutex_);
    starter_stop_ = true;
    starter_wake_.notify_all();
  }
  if (starter_.joinable() && starter_.get_id() != std::this_thread::get_id()) starter_.join();
  // Threads still in the pool see their offices gone and leave; the office runtime is torn
  // down after this returns, so it must not be in use any more.
  {
    std::unique_lock lock(mutex_);
    users_done_.wait_for(lock, kUsersGrace, [&] { return users_ == 0; });
  }
  // The threads that started offices ahead and have left are joined, so that none still
  // ends (its thread-local data, the office runtime's included) while the process exits;
  // one still stuck past the grace is left to the process's end, as the users above are.
  JoinEndedAheadThreads();
  {
    std::lock_guard lock(mutex_);
    for (AheadThread& ahead : ahead_) ahead.thread.detach();
    ahead_.clear();
  }
  // The profile kept in the user's cache stays for later pools.
  profile_.Remove();
}

std::vector<std::string> OfficeSocketFiles(pid_t pid) {
  return ListeningSockets(pid);
}

std::vector<pid_t> LiveOfficePids() {
  return OfficePool::Instance().LivePids();
}

}  // namespace velmora::office

namespace velmora::offices {

void Attach(void (*hook)()) {
  office::exit_hook.store(hook);
}

void Shutdown() {
  if (office::OfficePool* pool = office::ThePools().current.load(std::memory_order_acquire)) {
    pool->Shutdown();
  }
}

void Forget() {
  // The parent's pools stay as the fork copied them: never shut down, never freed.
  auto* pools = new office::Pools();
  pools->before_fork = office::PoolsInUse().load(std::memory_order_acquire);
  office::PoolsInUse().store(pools, std::memory_order_release);
}

void Reset() {
  office::Pools& pools = office::ThePools();
  office::OfficePool* pool = nullptr;
  {
    std::lock_guard lock(pools.mutex);
    pool = pools.current.exchange(nullptr);
  }
  if (pool) pool->Shutdown();
}

void SweepLeftovers() noexcept {
  try {
    if (office::ThePools().current.load(std::memory_order_acquire) &&
        owner_files::SweepDue("office-roots")) {
      office::RemoveStaleLeftovers();
    }
  } catch (...) {
    // A sweep never fails its caller.
  }
}

}  // namespace velmora::offices
