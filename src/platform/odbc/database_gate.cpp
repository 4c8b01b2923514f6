#include "platform/odbc/database_gate.h"

#include <map>

#include "platform/process_state.h"

namespace velmora::odbc {

namespace {

// The gates of the files in use, by name: a part of the process state.
struct Gates final : ProcessState::Part {
  static constexpr ProcessState::Stage kStage = ProcessState::Stage::kRest;
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<DatabaseGate>> by_name;
};

}  // namespace

std::shared_ptr<DatabaseGate> DatabaseGate::For(const std::string& name) {
  Gates& part = ProcessState::Get().Use<Gates>();
  auto* gates = &part.by_name;
  std::lock_guard<std::mutex> lock(part.mutex);
  std::shared_ptr<DatabaseGate> gate = (*gates)[name].lock();
  if (!gate) {
    // Forget the gates nobody holds any more, so the map stays as small as the files in use.
    for (auto it = gates->begin(); it != gates->end();) {
      it = it->second.expired() ? gates->erase(it) : std::next(it);
    }
    gate = std::make_shared<DatabaseGate>();
    (*gates)[name] = gate;
  }
  return gate;
}

void DatabaseGate::Enter() {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::thread::id me = std::this_thread::get_id();
  if (depth_ > 0 && owner_ == me) {
    ++depth_;
    return;
  }
  open_.wait(lock, [this] { return depth_ == 0; });
  owner_ = me;
  depth_ = 1;
}

void DatabaseGate::Leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (depth_ == 0) return;
  if (--depth_ == 0) {
    owner_ = std::thread::id();
    open_.notify_one();
  }
}

}  // namespace velmora::odbc
