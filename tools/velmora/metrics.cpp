/*
 * Keeps a watch's running figures under one mutex and renders them as Prometheus text or a short
 * JSON health. A report's start is stored under its name when it is taken and looked up when it
 * ends, which gives the duration for the histogram. Looks at the store and tries of an office set
 * two states, from which the health is worked out. Rendering holds the same lock throughout, so
 * its figures belong to one moment.
 */
#include "metrics.h"

#include <charconv>
#include <sstream>
#include <system_error>

namespace velmora::cli {

namespace {

const char* OutcomeLabel(BatchOutcome outcome) {
  switch (outcome) {
    case BatchOutcome::kConverted:
      return "converted";
    case BatchOutcome::kAlready:
      return "already_converted";
    case BatchOutcome::kFailed:
      return "failed";
    case BatchOutcome::kSkipped:
      return "skipped";
  }
  return "skipped";
}

// A number as the exposition format writes it: the shortest form that reads back the same,
// whatever the locale.
std::string Number(double value) {
  // The shortest form of a double has at most 24 characters, so it fits. to_chars writes no ending
  // zero, hence the string made from both pointers.
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : "0";
}

}  // namespace

void WatchMetrics::Taking(const std::string& name, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // A name taken again before it ended starts its time anew.
  taken_[name] = now;
}

void WatchMetrics::Ended(const std::string& name, BatchOutcome outcome,
                         const service::Outcome& result, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const char* cause = service::CauseName(result.cause());
  // Counted before the start is looked up: a report that ends without having been taken still
  // counts here, but adds no time.
  ++conversions_[{OutcomeLabel(outcome), *cause != '\0' ? cause : "none"}];
  const auto taken = taken_.find(name);
  if (taken == taken_.end()) return;
  if (outcome == BatchOutcome::kConverted || outcome == BatchOutcome::kFailed) {
    const double seconds = std::chrono::duration<double>(now - taken->second).count();
    // Buckets are cumulative, as Prometheus expects: 0.3 s adds one to 0.5 and to each larger
    // bound. 200 s adds to none of them and shows only in seconds_count_, which Render writes as
    // +Inf.
    for (std::size_t i = 0; i < std::size(kBuckets); ++i) {
      if (seconds <= kBuckets[i]) ++bucket_counts_[i];
    }
    ++seconds_count_;
    seconds_sum_ += seconds;
  }
  // Done for a skipped report too, so that the map holds only reports under way.
  taken_.erase(taken);
}

void WatchMetrics::Looked(std::size_t waiting) {
  std::lock_guard lock(mutex_);
  waiting_ = waiting;
  store_ = State::kOk;
}

void WatchMetrics::StoreFailing() {
  std::lock_guard lock(mutex_);
  ++store_errors_;
  store_ = State::kFailing;
}

// Leaves waiting_ at its last known number; Looked also sets the store to ok, but with a new
// number.
void WatchMetrics::StoreAnswers() {
  std::lock_guard lock(mutex_);
  store_ = State::kOk;
}

void WatchMetrics::OfficeStarts(bool starts) {
  std::lock_guard lock(mutex_);
  offices_ = starts ? State::kOk : State::kFailing;
}

const char* WatchMetrics::NameOf(State state) {
  switch (state) {
    case State::kOk:
      return "ok";
    case State::kFailing:
      return "failing";
    case State::kUnknown:
      break;
  }
  return "unknown";
}

std::string WatchMetrics::Render() const {
  std::lock_guard lock(mutex_);
  std::ostringstream out;
  out << "# HELP velmora_conversions_total Reports ended, by outcome and by the cause of a "
         "failure.\n"
      << "# TYPE velmora_conversions_total counter\n";
  for (const auto& [labels, count] : conversions_) {
    out << "velmora_conversions_total{outcome=\"" << labels.first << "\",cause=\"" << labels.second
        << "\"} " << count << '\n';
  }
  out << "# HELP velmora_conversion_seconds Time from taking a report to its end, for reports "
         "converted or failed.\n"
      << "# TYPE velmora_conversion_seconds histogram\n";
  for (std::size_t i = 0; i < std::size(kBuckets); ++i) {
    out << "velmora_conversion_seconds_bucket{le=\"" << Number(kBuckets[i]) << "\"} "
        << bucket_counts_[i] << '\n';
  }
  out << "velmora_conversion_seconds_bucket{le=\"+Inf\"} " << seconds_count_ << '\n'
      << "velmora_conversion_seconds_sum " << Number(seconds_sum_) << '\n'
      << "velmora_conversion_seconds_count " << seconds_count_ << '\n';
  out << "# HELP velmora_reports_waiting Reports still to convert at the last look at the "
         "store.\n"
      << "# TYPE velmora_reports_waiting gauge\n"
      << "velmora_reports_waiting " << waiting_ << '\n';
  out << "# HELP velmora_store_errors_total Looks at the store that failed.\n"
      << "# TYPE velmora_store_errors_total counter\n"
      << "velmora_store_errors_total " << store_errors_ << '\n';
  return out.str();
}

std::pair<bool, std::string> WatchMetrics::Health() const {
  std::lock_guard lock(mutex_);
  // A state still unknown counts as not healthy: before the first look the status is "failing"
  // while the store reads "unknown".
  const bool ok = store_ == State::kOk && offices_ == State::kOk;
  return {ok, std::string("{\"status\":\"") + (ok ? "ok" : "failing") + "\",\"store\":\"" +
                  NameOf(store_) + "\",\"offices\":\"" + NameOf(offices_) + "\"}"};
}

}  // namespace velmora::cli
