#include "platform/process_state.h"

#include <cstdlib>
#include <thread>

#include "platform/env.h"

namespace velmora {

namespace {

// The process's state (never destroyed, see the header), and whether the process is the child
// of a fork that has not made its own state yet. Both lock-free: the flag is set in the child
// before fork returns, where only async-signal-safe work may be done.
std::atomic<ProcessState*> g_state{nullptr};
std::atomic<bool> g_forked{false};
std::atomic<bool> g_starting_after_fork{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set in the child of a fork");

void NoteFork() {
  g_starting_after_fork.store(false, std::memory_order_relaxed);
  g_forked.store(true, std::memory_order_release);
}

}  // namespace

ProcessState& ProcessState::Get() {
  static const bool made = [] {
    g_state.store(new ProcessState(), std::memory_order_release);
    NoteForks(&NoteFork);
    return true;
  }();
  (void)made;
  if (g_forked.load(std::memory_order_acquire)) StartAfterFork();
  return *g_state.load(std::memory_order_acquire);
}

void ProcessState::StartAfterFork() {
  // One thread of the child makes the new state; any other that comes meanwhile waits for it.
  // No lock of the parent's state is taken: a thread of the parent's may have held one.
  if (g_starting_after_fork.exchange(true, std::memory_order_acq_rel)) {
    while (g_forked.load(std::memory_order_acquire)) std::this_thread::yield();
    return;
  }
  offices::Forget();
  auto* state = new ProcessState();
  state->before_fork_ = g_state.load(std::memory_order_acquire);
  g_state.store(state, std::memory_order_release);
  g_forked.store(false, std::memory_order_release);
}

ProcessState::ProcessState() {
  offices::Attach(&ExitHook);
}

std::size_t ProcessState::NextSlot() {
  static std::atomic<std::size_t> next{0};
  const std::size_t slot = next++;
  // A fixed number of kinds of parts, known when the program is built.
  if (slot >= kSlots) std::abort();
  return slot;
}

ProcessState::Part& ProcessState::Make(std::size_t slot, Stage stage, Maker make) {
  std::lock_guard lock(mutex_);
  if (auto* part = slots_[slot].load(std::memory_order_acquire)) return *part;
  owned_.push_back(make());
  ProcessState::Part* part = owned_.back().get();
  made_.push_back({part, stage});
  slots_[slot].store(part, std::memory_order_release);
  return *part;
}

void ProcessState::Shutdown() {
  std::vector<Made> made;
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return;
    shut_down_ = true;
    made = made_;
  }
  // Outside the lock: ending a part may take a while (offices, sessions), and threads that
  // still work reach the parts meanwhile.
  for (Stage stage :
       {Stage::kOffices, Stage::kConnections, Stage::kOdbcEnvironment, Stage::kRest}) {
    if (stage == Stage::kOffices) offices::Shutdown();
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      if (it->stage == stage) it->part->Shutdown();
    }
  }
}

void ProcessState::Reset() {
  Shutdown();
  offices::Reset();
  {
    std::lock_guard lock(mutex_);
    for (auto& slot : slots_) slot.store(nullptr, std::memory_order_release);
    made_.clear();
    shut_down_ = false;
  }
  Env::Default()->ForgetSettings();
}

void ProcessState::ExitHook() {
  Get().Shutdown();
}

}  // namespace velmora
