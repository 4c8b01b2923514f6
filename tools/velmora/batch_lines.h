// What the convert and watch commands show of a batch as it runs: a progress line on a
// terminal, and lines for the reports as they end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "service/batch_converter.h"

namespace velmora::cli {

// How much a run shows.
enum class Verbosity {
  kQuiet,    // no progress, no line for a report
  kNormal,   // convert: a line for each failed report, and each skipped one that was named
  kVerbose,  // a line for every report, with the time it took
  kEach,     // watch: a line for every report as it ends, without its time
};

// How a run tells what happens.
enum class Format {
  kText,  // lines for a reader (the default)
  kJson,  // one JSON object per event, a line each, on standard output, the summary last
};

// The longest start of text that takes at most columns columns on a terminal, whole
// characters only (wide East Asian ones take two); control characters and bytes that are
// no UTF-8 are shown as "?".
std::string FitToColumns(const std::string& text, std::size_t columns);

// The closing line of a run: "converted N, already converted N, failed N, skipped N".
std::string SummaryLine(const BatchSummary& summary);

class BatchLines final : public BatchObserver {
 public:
  // Lines go to out, the progress line and the times to err (the run's standard output and
  // error). named: the reports were named (a skipped one is then told); progress: a progress
  // line when standard error is a terminal. With Format::kJson, every event is an object
  // on out ("event": "taking", "converted", "already_converted", "failed", "skipped",
  // "held", "store_unreadable", "store_answers", "summary"; a report's with its "name",
  // "done", "total", "seconds" and "message", a converted one's with a "warning" when it
  // has one), whatever the verbosity but quiet (which leaves out the reports' events); no
  // progress line.
  BatchLines(std::ostream& out, std::ostream& err, Verbosity verbosity, bool named, bool progress,
             Format format = Format::kText);

  void Taking(std::size_t done, std::size_t total, const std::string& name) override;
  void Ended(const std::string& name, BatchOutcome outcome, const std::string& message,
             std::size_t done, std::size_t total) override;
  // A warning on standard error naming the report and the store whose claims are held.
  void Held(const std::string& name, const std::string& where, std::chrono::seconds limit) override;
  // Clears the progress line once the batch has ended.
  void End() const;
  // The closing summary (SummaryLine, or its object), flushed.
  void Summary(const BatchSummary& summary);
  // The watch's store cannot be read (error number: description); asked again in wait. A
  // warning on err, or an object.
  void StoreUnreadable(std::int32_t number, const std::string& description,
                       std::chrono::seconds wait);
  // The store answers again.
  void StoreAnswers();

 private:
  using Clock = std::chrono::steady_clock;
  void ShowProgress(const std::string& current) const;
  void ClearProgress() const;
  // Writes a JSON event line (its members after "event") on out, flushed.
  void Event(const char* event, const std::string& members);

  std::ostream& out_;
  std::ostream& err_;
  Verbosity verbosity_;
  Format format_;
  bool named_;
  bool progress_;
  Clock::time_point start_;
  std::map<std::string, Clock::time_point> started_;  // reports under way, by name
  std::size_t done_ = 0;
  std::size_t total_ = 0;
  // VELMORA_TIMES set and not empty: a line on standard error for each converted report with
  // the wall-clock moments it was taken and recorded, for benchmarks.
  bool times_;
};

}  // namespace velmora::cli
