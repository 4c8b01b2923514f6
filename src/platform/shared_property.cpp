// The process's one store of shared property groups.
#include "platform/shared_property.h"

#include <mutex>
#include <unordered_map>

#include "platform/error.h"
#include "platform/factory.h"
#include "platform/process_state.h"

namespace velmora {

namespace {

// Passed as the source of each Error thrown from this file.
constexpr const char* kSource = "SharedPropertyGroupManager";

// Each property has its own mutex, separate from its group's, so a slow copy of one value holds up
// neither lookups in the group nor access to other properties.
class StoredProperty final : public SharedProperty {
 public:
  Variant Value() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is made before the guard is destroyed, so a writer cannot swap the value halfway
    // through it.
    return value_;
  }
  void SetValue(Variant value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The old value is released outside the lock: it may be the last reference to an
    // object whose destruction takes time.
    std::swap(value_, value);
  }

 private:
  mutable std::mutex mutex_;
  Variant value_;
};

// One mutex guards both maps, but only while a property is looked up or made. Name "3" and
// position 3 are unrelated entries.
class StoredGroup final : public SharedPropertyGroup {
 public:
  std::shared_ptr<SharedProperty> CreateProperty(const std::string& name, bool& exists) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return FindOrCreate(by_name_, name, exists);
  }
  std::shared_ptr<SharedProperty> CreatePropertyByPosition(std::int32_t position,
                                                           bool& exists) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return FindOrCreate(by_position_, position, exists);
  }
  std::shared_ptr<SharedProperty> Property(const std::string& name) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return Existing(by_name_, name);
  }
  std::shared_ptr<SharedProperty> PropertyByPosition(std::int32_t position) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return Existing(by_position_, position);
  }

 private:
  // Takes no lock itself: the caller must hold mutex_ across the call, since find and emplace have
  // to be one step. If two threads ask for "A", the first gets exists false and the second gets
  // true with the same pointer.
  template <class Map, class Key>
  static std::shared_ptr<SharedProperty> FindOrCreate(Map& map, const Key& key, bool& exists) {
    auto it = map.find(key);
    exists = it != map.end();
    if (exists) return it->second;
    auto property = std::make_shared<StoredProperty>();
    map.emplace(key, property);
    return property;
  }
  template <class Map, class Key>
  static std::shared_ptr<SharedProperty> Existing(const Map& map, const Key& key) {
    auto it = map.find(key);
    // A missing entry is an error here and is not created; the caller's guard releases the mutex
    // as the exception leaves.
    if (it == map.end()) throw Error(errc::kInvalidCall, kSource);
    return it->second;
  }

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<StoredProperty>> by_name_;
  std::unordered_map<std::int32_t, std::shared_ptr<StoredProperty>> by_position_;
};

// The groups of the process: a part of the process state, and so never destroyed: groups
// live until the process ends, and a thread still reading at exit must not find them gone.
class Store final : public ProcessState::Part {
 public:
  static constexpr ProcessState::Stage kStage = ProcessState::Stage::kRest;

  // Look the store up on each call and do not cache the reference: after ProcessState::Reset, Use
  // makes a new, empty Store, while groups handed out earlier stay with the old one.
  static Store& Instance() { return ProcessState::Get().Use<Store>(); }

  std::shared_ptr<SharedPropertyGroup> Group(const std::string& name, bool& exists) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = groups_.find(name);
    exists = it != groups_.end();
    if (exists) return it->second;
    auto group = std::make_shared<StoredGroup>();
    groups_.emplace(name, group);
    return group;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<StoredGroup>> groups_;
};

// Holds no state of its own, so separate managers see the same groups.
class ProcessGroupManager final : public SharedPropertyGroupManager {
 public:
  std::shared_ptr<SharedPropertyGroup> CreatePropertyGroup(const std::string& name,
                                                           std::int32_t& isolation,
                                                           std::int32_t& release,
                                                           bool& exists) override {
    // Checked before the store is touched, so a refused request creates no group and leaves exists
    // unset. The accepted modes equal the group's own, so neither argument needs writing back.
    if (isolation != kLockSetGet || release != kReleaseProcess) {
      throw Error(errc::kInvalidCall, kSource);
    }
    return Store::Instance().Group(name, exists);
  }
};

}  // namespace

std::shared_ptr<SharedPropertyGroupManager> CreateProcessPropertyGroupManager() {
  return std::make_shared<ProcessGroupManager>();
}

}  // namespace velmora
