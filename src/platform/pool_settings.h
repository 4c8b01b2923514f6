// The office pool's settings (office_pool.h), read from the registry at each use. Free of
// UNO: the batch converter reads them too, in the library and the command, which load the
// office layer only on its first use (office_backend.h).
#pragma once

#include <chrono>

namespace velmora::office {

// The most offices a pool may have: the limit of "OfficeInstances", and so of the reports
// that a batch converts at once.
inline constexpr int kMaxInstances = 64;

struct PoolSettings {
  std::chrono::seconds step_timeout{120};  // "OfficeTimeout"
  int max_tasks = 200;                     // "OfficeMaxTasks"
  int instances = 1;                       // "OfficeInstances"
  std::chrono::seconds queue_timeout{30};  // "OfficeQueueTimeout"

  static PoolSettings Read();
};

}  // namespace velmora::office
