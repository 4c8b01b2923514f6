// What watch --listen tells over HTTP: the watch's counts in the Prometheus text format, and
// its health (whether the store answered the last look and an office starts).
#pragma once
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "service/batch_converter.h"
#include "service/outcome.h"

namespace velmora::cli {

// The watch's counts since it started. The watch's observer tells it of each event (one call
// at a time, from the watch's threads); the HTTP server's thread renders it meanwhile: every
// member takes the one mutex.
class WatchMetrics {
 public:
  using Clock = std::chrono::steady_clock;

  // The upper bounds, in seconds, of the conversion-time histogram's buckets (+Inf besides).
  static constexpr double kBuckets[] = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120};

  // A worker takes the report name (at now).
  void Taking(const std::string& name, Clock::time_point now = Clock::now());
  // The report name has ended so, with its steps' outcome result: counted by outcome and by
  // result's cause; the time since it was taken goes to the histogram when it was converted
  // or failed.
  void Ended(const std::string& name, BatchOutcome outcome, const service::Outcome& result,
             Clock::time_point now = Clock::now());
  // The store answered a look and waiting reports wait.
  void Looked(std::size_t waiting);
  // The store cannot be read.
  void StoreFailing();
  // The store answers again.
  void StoreAnswers();
  // Whether an office started when the watch last tried.
  void OfficeStarts(bool starts);

  // Every series in the Prometheus text exposition format (0.0.4).
  std::string Render() const;
  // The health as a small JSON object ({"status":"ok","store":"ok","offices":"ok"}), and
  // whether it is healthy: the store answered the last look and an office has started. A
  // part not known yet is "unknown", one that fails "failing".
  std::pair<bool, std::string> Health() const;

 private:
  enum class State { kUnknown, kOk, kFailing };
  static const char* NameOf(State state);

  mutable std::mutex mutex_;
  std::map<std::string, Clock::time_point> taken_;
  // By outcome's label, then cause's label.
  std::map<std::pair<std::string, std::string>, long long> conversions_;
  long long bucket_counts_[std::size(kBuckets)] = {};
  long long seconds_count_ = 0;
  double seconds_sum_ = 0;
  std::size_t waiting_ = 0;
  long long store_errors_ = 0;
  State store_ = State::kUnknown;
  State offices_ = State::kUnknown;
};

}  // namespace velmora::cli
