// What the convert and watch commands show of a batch as it runs: a progress line on a
// terminal, and lines for the reports as they end.
#pragma once

#include <chrono>
#include <cstddef>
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
  // line when standard error is a terminal.
  BatchLines(std::ostream& out, std::ostream& err, Verbosity verbosity, bool named, bool progress);

  void Taking(std::size_t done, std::size_t total, const std::string& name) override;
  void Ended(const std::string& name, BatchOutcome outcome, const std::string& message,
             std::size_t done, std::size_t total) override;
  // A warning on standard error naming the report and the store whose claims are held.
  void Held(const std::string& name, const std::string& where, std::chrono::seconds limit) override;
  // Clears the progress line once the batch has ended.
  void End() const;

 private:
  using Clock = std::chrono::steady_clock;
  void ShowProgress(const std::string& current) const;
  void ClearProgress() const;

  std::ostream& out_;
  std::ostream& err_;
  Verbosity verbosity_;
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
