#include "batch_lines.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace velmora::cli {

BatchLines::BatchLines(std::ostream& out, std::ostream& err, Verbosity verbosity, bool named,
                       bool progress)
    : out_(out),
      err_(err),
      verbosity_(verbosity),
      named_(named),
      progress_(progress && verbosity != Verbosity::kQuiet && isatty(STDERR_FILENO) == 1),
      start_(Clock::now()),
      times_([] {
        const char* value = std::getenv("VELMORA_TIMES");
        return value && *value;
      }()) {}

namespace {

// Seconds since the epoch of the wall clock, the clock a script's `date +%s.%N` reads.
double WallSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace

void BatchLines::ShowProgress(const std::string& current) const {
  if (!progress_) return;
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
  char text[64];
  std::snprintf(text, sizeof text, "\r\033[K[%zu/%zu] %.1f/s ", done_, total_, rate);
  err_ << text << current;
  err_.flush();
}

void BatchLines::ClearProgress() const {
  if (!progress_) return;
  err_ << "\r\033[K";
  err_.flush();
}

void BatchLines::Taking(std::size_t done, std::size_t total, const std::string& name) {
  done_ = done;
  total_ = total;
  started_[name] = Clock::now();
  ShowProgress(name);
}

void BatchLines::Ended(const std::string& name, BatchOutcome outcome, const std::string& message,
                       std::size_t done, std::size_t total) {
  done_ = done;
  total_ = total;
  std::string took;
  if (auto it = started_.find(name); it != started_.end()) {
    if (times_ && outcome == BatchOutcome::kConverted) {
      const auto wall = std::chrono::system_clock::now();
      const auto taken = wall - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                    Clock::now() - it->second);
      char text[96];
      std::snprintf(text, sizeof text, "velmora-time: taken %.6f recorded %.6f ",
                    WallSeconds(taken), WallSeconds(wall));
      err_ << text << name << "\n";
      err_.flush();
    }
    if (verbosity_ == Verbosity::kVerbose) {
      char text[32];
      std::snprintf(text, sizeof text, " (%.2f s)",
                    std::chrono::duration<double>(Clock::now() - it->second).count());
      took = text;
    }
    started_.erase(it);
  }
  const bool every = verbosity_ == Verbosity::kVerbose || verbosity_ == Verbosity::kEach;
  std::string line;
  switch (outcome) {
    case BatchOutcome::kConverted:
      if (every) line = "converted: " + name + took;
      break;
    case BatchOutcome::kAlready:
      if (every) line = "skipped: " + name + took + ": converted elsewhere";
      break;
    case BatchOutcome::kFailed:
      if (verbosity_ != Verbosity::kQuiet) line = "failed: " + name + took + ": " + message;
      break;
    case BatchOutcome::kSkipped:
      if (every || (verbosity_ == Verbosity::kNormal && named_)) {
        line = "skipped: " + name + took + ": " + (message.empty() ? "converted before" : message);
      }
      break;
  }
  if (!line.empty()) {
    ClearProgress();
    out_ << line << "\n";
    // Each line at once, so that a journal or a pipe shows it as the report ends.
    if (verbosity_ != Verbosity::kNormal) out_.flush();
  }
  ShowProgress("");
}

std::string SummaryLine(const BatchSummary& summary) {
  return "converted " + std::to_string(summary.converted) + ", already converted " +
         std::to_string(summary.already) + ", failed " + std::to_string(summary.failed) +
         ", skipped " + std::to_string(summary.skipped);
}

void BatchLines::End() const {
  ShowProgress("");
  ClearProgress();
}

}  // namespace velmora::cli
