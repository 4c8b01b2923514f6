#include "platform/libreoffice/process_keeper.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <system_error>

#include "platform/error.h"
#include "platform/libreoffice/office_sandbox.h"

namespace velmora::office {

namespace {

constexpr const char* kSource = "Velmora.OfficePool";
// How often the keeper looks at its children while it has any.
constexpr std::chrono::milliseconds kTick{25};
// While the keeper shuts down, the host waits for the ends of its children: they are looked
// at more often.
constexpr std::chrono::milliseconds kStoppingTick{2};

// Sends sig to the child's process group; to the child alone if it has no group yet.
void SignalGroup(pid_t pid, int sig) {
  if (::kill(-pid, sig) != 0 && errno == ESRCH) ::kill(pid, sig);
}

// Writes text to a file of /proc/self; async-signal-safe.
bool WriteProcSelf(const char* path, const char* text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::size_t size = std::strlen(text);
  const bool written = ::write(fd, text, size) == static_cast<ssize_t>(size);
  ::close(fd);
  return written;
}

// Moves the calling (forked, single-threaded) process into a network namespace of its own:
// directly where it may, else inside a user namespace of its own that maps its user and
// group onto themselves, so that it keeps its identity and its files their owner.
bool LeaveTheNetwork(const char* uid_map, const char* gid_map) {
  if (::unshare(CLONE_NEWNET) == 0) return true;
  return ::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 &&
         WriteProcSelf("/proc/self/setgroups", "deny") &&
         WriteProcSelf("/proc/self/uid_map", uid_map) &&
         WriteProcSelf("/proc/self/gid_map", gid_map);
}

// Runs in the forked child: only async-signal-safe calls until execve.
[[noreturn]] void ExecChild(pid_t parent, const char* program, char* const* argv, char* const* envp,
                            int stdin_fd, int log_fd, const char* uid_map, const char* gid_map,
                            const Sandbox* sandbox) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);  // the keeper went away before the line above
  if (uid_map && !LeaveTheNetwork(uid_map, gid_map)) {
    static const char kWhy[] =
        "velmora: the office is not started: this system lets it have no network namespace of "
        "its own (neither directly nor in a user namespace), and it must not reach the network\n";
    (void)!::write(log_fd, kWhy, sizeof kWhy - 1);
    ::_exit(ProcessKeeper::kNoNetworkExitCode);
  }
  if (uid_map) {
    // Set once more in case the change of credentials cleared it, and the parent looked at
    // once more in case it went away meanwhile.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
  }

  // Start with default signal handling and nothing blocked, whatever the host set up.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (::dup2(stdin_fd, 0) < 0 || ::dup2(log_fd, 1) < 0 || ::dup2(log_fd, 2) < 0) ::_exit(127);
  // Confined last, once the namespace is made and before anything of the program runs.
  if (sandbox && !sandbox->Enter(2)) ::_exit(Sandbox::kRefusedExitCode);
  // Nothing of the host's open files goes along.
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
    for (int fd = 3; fd < 4096; ++fd) ::close(fd);
  }
  ::execve(program, argv, envp);
  ::_exit(127);
}

}  // namespace

struct ProcessKeeper::SpawnRequest {
  const char* program = nullptr;
  std::vector<char*> argv;
  std::vector<char*> envp;
  int stdin_fd = -1;
  int log_fd = -1;
  std::string uid_map;  // "inside outside 1" lines; empty: the network is left as it is
  std::string gid_map;
  const Sandbox* sandbox = nullptr;
  bool done = false;
  int error = 0;
  std::shared_ptr<ChildProcess> child;
};

void ChildProcess::Refresh() {
  if (ended_) return;
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  // WNOWAIT leaves the zombie in place: while it exists its pid cannot be reused, so the
  // rest of its process group can still be killed safely before it is reaped.
  int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  if (r == 0 && info.si_pid == pid_) {
    ended_ = true;
    exit_code_ = info.si_code == CLD_EXITED ? info.si_status : -1;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, WNOHANG);
  } else if (r < 0 && errno == ECHILD) {  // reaped by someone else (the host ignores SIGCHLD)
    ended_ = true;
  }
}

bool ChildProcess::HasEnded() {
  std::lock_guard lock(*keeper_mutex_);
  Refresh();
  return ended_;
}

int ChildProcess::ExitCode() {
  std::lock_guard lock(*keeper_mutex_);
  Refresh();
  return ended_ ? exit_code_ : -1;
}

bool ChildProcess::DeadlineHit() const {
  std::lock_guard lock(*keeper_mutex_);
  return deadline_hit_;
}

ProcessKeeper::ProcessKeeper() {
  // The keeper's thread takes no asynchronous signals: they stay with the host's threads.
  sigset_t all, previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw;
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ProcessKeeper::~ProcessKeeper() {
  Shutdown(std::chrono::milliseconds(500));
}

std::shared_ptr<ChildProcess> ProcessKeeper::Spawn(const std::string& program,
                                                   const std::vector<std::string>& argv,
                                                   const std::vector<std::string>& env,
                                                   const std::string& log_path, bool no_network,
                                                   const SandboxPolicy* sandbox) {
  // Everything the child needs is prepared here, so that it only calls async-signal-safe
  // functions between fork and execve.
  SpawnRequest request;
  std::unique_ptr<Sandbox> confinement;
  if (sandbox) {
    confinement = Sandbox::Prepare(program, *sandbox);
    request.sandbox = confinement.get();
  }
  request.program = program.c_str();
  for (const std::string& arg : argv) request.argv.push_back(const_cast<char*>(arg.c_str()));
  request.argv.push_back(nullptr);
  for (const std::string& var : env) request.envp.push_back(const_cast<char*>(var.c_str()));
  request.envp.push_back(nullptr);
  if (no_network) {
    request.uid_map = std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1\n";
    request.gid_map = std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1\n";
  }

  request.stdin_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (request.stdin_fd < 0) throw SystemError(errno, kSource, "/dev/null");
  request.log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (request.log_fd < 0) {
    int err = errno;
    ::close(request.stdin_fd);
    throw SystemError(err, kSource, log_path);
  }

  {
    std::unique_lock lock(mutex_);
    if (!stopping_) {
      requests_.push_back(&request);
      wake_.notify_all();
      done_.wait(lock, [&] { return request.done; });
    } else {
      request.error = ECANCELED;
    }
  }
  ::close(request.stdin_fd);
  ::close(request.log_fd);
  if (request.error == ECANCELED) {
    throw Error(errc::kCantCreate, kSource, "The office pool has been shut down");
  }
  if (!request.child) throw SystemError(request.error, kSource, program);
  return request.child;
}

void ProcessKeeper::ForkChild(SpawnRequest& request) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const bool isolate = !request.uid_map.empty();
    ExecChild(parent, request.program, request.argv.data(), request.envp.data(), request.stdin_fd,
              request.log_fd, isolate ? request.uid_map.c_str() : nullptr,
              isolate ? request.gid_map.c_str() : nullptr, request.sandbox);
  }
  if (pid < 0) {
    request.error = errno;
  } else {
    ::setpgid(pid, pid);  // also here, so the group exists whichever side runs first
    request.child = std::shared_ptr<ChildProcess>(new ChildProcess(pid, &mutex_));
    children_.push_back(request.child);
  }
  request.done = true;
}

void ProcessKeeper::SetDeadline(ChildProcess& child, Clock::time_point deadline) {
  std::lock_guard lock(mutex_);
  child.deadline_ = deadline;
  wake_.notify_all();
}

void ProcessKeeper::ClearDeadline(ChildProcess& child) {
  std::lock_guard lock(mutex_);
  child.deadline_ = Clock::time_point::max();
}

void ProcessKeeper::Kill(ChildProcess& child) {
  std::lock_guard lock(mutex_);
  if (!child.ended_) {
    SignalGroup(child.pid_, SIGKILL);
    child.killed_ = true;
  }
  wake_.notify_all();
}

void ProcessKeeper::End(std::shared_ptr<ChildProcess> child, std::chrono::milliseconds grace,
                        std::function<void()> after_end) {
  {
    std::lock_guard lock(mutex_);
    if (std::find(children_.begin(), children_.end(), child) != children_.end()) {
      if (after_end) {
        if (child->after_end_) {
          child->after_end_ = [first = std::move(child->after_end_),
                               second = std::move(after_end)] {
            first();
            second();
          };
        } else {
          child->after_end_ = std::move(after_end);
        }
      }
      if (!child->ending_) {
        child->ending_ = true;
        if (!child->ended_ && !child->killed_) {
          SignalGroup(child->pid_, SIGTERM);
          child->kill_at_ = Clock::now() + grace;
        }
      }
      wake_.notify_all();
      return;
    }
  }
  // Reaped and forgotten already: only the cleanup is left to do.
  if (after_end) after_end();
}

std::vector<pid_t> ProcessKeeper::LivePids() const {
  std::lock_guard lock(mutex_);
  std::vector<pid_t> pids;
  for (const auto& child : children_) {
    if (!child->ended_) pids.push_back(child->pid_);
  }
  return pids;
}

void ProcessKeeper::Shutdown(std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      stopping_ = true;
      const auto kill_at = Clock::now() + grace;
      for (auto& child : children_) {
        if (child->ending_) continue;
        child->ending_ = true;
        if (!child->ended_ && !child->killed_) {
          SignalGroup(child->pid_, SIGTERM);
          child->kill_at_ = kill_at;
        }
      }
      wake_.notify_all();
    }
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ProcessKeeper::PollChildren(std::vector<std::function<void()>>& cleanups) {
  const auto now = Clock::now();
  for (auto& child : children_) {
    child->Refresh();
    if (child->ended_) continue;
    if (child->deadline_ <= now && !child->deadline_hit_) {
      child->deadline_hit_ = true;
      child->killed_ = true;
      SignalGroup(child->pid_, SIGKILL);
    } else if (child->ending_ && !child->killed_ && child->kill_at_ <= now) {
      child->killed_ = true;
      SignalGroup(child->pid_, SIGKILL);
    }
  }
  // Ended children leave the list once their owner has ended them or let them go.
  auto gone = [](const std::shared_ptr<ChildProcess>& child) {
    return child->ended_ && (child->ending_ || child.use_count() == 1);
  };
  for (auto& child : children_) {
    if (gone(child) && child->after_end_) cleanups.push_back(std::move(child->after_end_));
  }
  children_.erase(std::remove_if(children_.begin(), children_.end(), gone), children_.end());
}

namespace {

// Runs cleanup on a thread of its own (on the calling thread when none can be had); the
// future waits for it when it is destroyed.
std::future<void> StartCleanup(std::function<void()> cleanup) {
  auto run = [](std::function<void()> job) {
    try {
      job();
    } catch (...) {
      // Leftovers of an ended office are not worth stopping the keeper for.
    }
  };
  try {
    return std::async(std::launch::async, run, cleanup);
  } catch (const std::system_error&) {
    run(std::move(cleanup));
    std::promise<void> done;
    done.set_value();
    return done.get_future();
  }
}

}  // namespace

void ProcessKeeper::Run() {
  std::vector<std::future<void>> cleaning;
  std::unique_lock lock(mutex_);
  for (;;) {
    for (SpawnRequest* request : requests_) ForkChild(*request);
    if (!requests_.empty()) {
      requests_.clear();
      done_.notify_all();
    }

    std::vector<std::function<void()>> cleanups;
    PollChildren(cleanups);
    // Each cleanup removes what one ended process left (an office's profile folder, a
    // good part of a second on a busy disk): they run side by side, and the keeper goes on
    // watching meanwhile.
    for (auto& cleanup : cleanups) cleaning.push_back(StartCleanup(std::move(cleanup)));
    std::erase_if(cleaning, [](const std::future<void>& f) {
      return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    if (!cleanups.empty()) continue;

    if (stopping_ && children_.empty() && requests_.empty()) {
      lock.unlock();
      cleaning.clear();  // waits for the cleanups still running
      lock.lock();
      if (children_.empty() && requests_.empty()) break;
      continue;
    }
    if (children_.empty()) {
      wake_.wait(lock, [&] { return stopping_ || !requests_.empty() || !children_.empty(); });
    } else {
      wake_.wait_for(lock, stopping_ ? kStoppingTick : kTick, [&] { return !requests_.empty(); });
    }
  }
}

}  // namespace velmora::office
