// The office pool's settings (office_pool.h), read from the registry at each use. Free of
// UNO: the batch converter reads them too, in the library and the command, which load the
// office layer only on its first use (office_backend.h).
#pragma once

#include <chrono>
#include <cstdint>

namespace velmora::office {

// The most offices a pool may have: the limit of "OfficeInstances", and so of the reports
// that a batch converts at once.
inline constexpr int kMaxInstances = 64;

// How offices are confined ("OfficeSandbox"): required (an office starts only fully
// confined), auto (confined as far as the system allows; what it does not allow is said once
// per process on standard error) or off (no confinement of files or system calls).
enum class SandboxMode { kRequired, kAuto, kOff };

struct PoolSettings {
  std::chrono::seconds step_timeout{120};    // "OfficeTimeout"
  int max_tasks = 200;                       // "OfficeMaxTasks"
  int instances = 1;                         // "OfficeInstances"
  std::chrono::seconds queue_timeout{30};    // "OfficeQueueTimeout"
  SandboxMode sandbox = SandboxMode::kAuto;  // "OfficeSandbox": required, auto, off
  // "OfficeMemoryLimit": the data (heap) each office may have, in MB; 0 for no limit.
  std::int64_t memory_limit_mb = kDefaultMemoryLimitMb;

  static constexpr std::int64_t kDefaultMemoryLimitMb = 1024;

  static PoolSettings Read();
};

}  // namespace velmora::office
