#include "platform/process_state.h"

#include <cstdlib>

#include "platform/env.h"

namespace velmora {

ProcessState& ProcessState::Get() {
  // Never destroyed (see the header).
  static ProcessState* const state = new ProcessState();
  return *state;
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
