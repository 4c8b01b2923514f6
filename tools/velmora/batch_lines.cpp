/*
 * Turns what happens in a batch into output: lines of text or JSON objects on out_, warnings and a
 * redrawn progress line on err_. Taking notes when a report began under its name, and Ended looks
 * that moment up to tell the time taken, then drops it. Both keep the latest counts in done_ and
 * total_, from which ShowProgress draws. This state has no lock, so calls must not overlap. Ended
 * and Held clear the progress line before a report's line or a warning and draw it again
 * afterwards.
 */
#include "batch_lines.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "journal.h"
#include "json_text.h"
#include "service/outcome.h"
#include "utf8.h"

namespace velmora::cli {

// Whether there is a progress line is settled once, here. isatty asks about the process's own
// standard error, not about the stream passed as err. start_ is the base of the rate shown later.
BatchLines::BatchLines(std::ostream& out, std::ostream& err, Verbosity verbosity, bool named,
                       bool progress, Format format)
    : out_(out),
      err_(err),
      verbosity_(verbosity),
      format_(format),
      named_(named),
      progress_(progress && format == Format::kText && verbosity != Verbosity::kQuiet &&
                isatty(STDERR_FILENO) == 1),
      start_(Clock::now()),
      times_([] {
        // Unset and empty both mean no times; any other value turns them on, "0" included.
        const char* value = std::getenv("VELMORA_TIMES");
        return value && *value;
      }()) {}

namespace {

// Seconds since the epoch of the wall clock, the clock a script's `date +%s.%N` reads.
double WallSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// The columns a character takes on a terminal: none for a combining mark or a zero-width
// one, two for an East Asian wide or full-width one, else one.
std::size_t ColumnsOf(char32_t c) {
  // With no width of its own, an accent such as U+0301 after "e" leaves the count at one column.
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) ||
      (c >= 0xFE00 && c <= 0xFE0F)) {
    return 0;
  }
  // U+4E2D, for example, lies in 0x4E00 to 0x9FFF and counts two. A character outside these ranges
  // counts one.
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
                    (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
                    (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                    (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                    (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

// The terminal's width in columns: what the terminal on standard error says, else COLUMNS,
// else 80.
std::size_t TerminalColumns() {
  struct winsize size {};
  // The call can succeed and still report zero columns, so a zero falls through to COLUMNS.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* value = std::getenv("COLUMNS")) {
    char* end = nullptr;
    const long columns = std::strtol(value, &end, 10);
    // The whole value must be a number: "80x" stops before its end and is refused, as is an empty
    // value. The upper limit also refuses the largest long, which strtol returns on overflow.
    if (end != value && *end == '\0' && columns > 0 && columns <= 10000) {
      return static_cast<std::size_t>(columns);
    }
  }
  return 80;
}

}  // namespace

// Takes one character at a time until the next would pass the limit. With 2 columns, "a" followed
// by U+4E2D gives "a" alone, since 1 + 2 is more than 2. A zero-width mark after the last
// character that fits is still kept, as it adds nothing.
std::string FitToColumns(const std::string& text, std::size_t columns) {
  std::string fitted;
  std::size_t used = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t length = DecodeUtf8(text, i, c);
    std::string shown = text.substr(i, length);
    // A length of zero means no character was decoded; stepping over one byte keeps the loop
    // moving. The controls from 0x80 to 0x9F are valid two-byte sequences, so one "?" replaces
    // both bytes.
    if (length == 0 || c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
      // A control character would move the cursor; a broken sequence has no known width.
      length = length == 0 ? 1 : length;
      shown = "?";
      c = '?';
    }
    const std::size_t width = ColumnsOf(c);
    // Stops instead of skipping on to a narrower character, so the result is always a start of the
    // text.
    if (used + width > columns) break;
    used += width;
    fitted += shown;
    i += length;
  }
  return fitted;
}

void BatchLines::ShowProgress(const std::string& current) const {
  if (!progress_) return;
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  // The average since construction, not a momentary speed: 30 reports done in 12 s show as 2.5/s.
  // The test avoids a division by zero on the first draw.
  const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
  char head[64];
  std::snprintf(head, sizeof head, "[%zu/%zu] %.1f/s ", done_, total_, rate);
  // One column short of the width, so that the cursor stays on the line and the next \r
  // overwrites all of it: a line that wrapped would leave its first part behind.
  const std::size_t columns = TerminalColumns();
  // The erase sequence removes what a longer earlier line would leave to the right. The counts are
  // cut together with the name, and a one-column terminal still gets one column.
  err_ << "\r\033[K" << FitToColumns(head + current, columns > 1 ? columns - 1 : 1);
  err_.flush();
}

void BatchLines::ClearProgress() const {
  if (!progress_) return;
  err_ << "\r\033[K";
  err_.flush();
}

// members is either empty or starts with its own comma. event goes out unescaped, so it must need
// no escaping.
void BatchLines::Event(const char* event, const std::string& members) {
  out_ << "{\"event\":\"" << event << '"' << members << "}\n";
  // Each event at once, so that a reader sees it as it happens.
  out_.flush();
}

namespace {

// The members of a report's event that every one has.
std::string ReportMembers(const std::string& name, std::size_t done, std::size_t total) {
  return ",\"name\":" + JsonQuoted(name) + ",\"done\":" + std::to_string(done) +
         ",\"total\":" + std::to_string(total);
}

}  // namespace

void BatchLines::Taking(std::size_t done, std::size_t total, const std::string& name) {
  done_ = done;
  total_ = total;
  // Taking the same name again overwrites the moment, so the time counts from the latest take.
  started_[name] = Clock::now();
  if (format_ == Format::kJson && verbosity_ != Verbosity::kQuiet) {
    Event("taking", ReportMembers(name, done, total));
  }
  ShowProgress(name);
}

void BatchLines::Ended(const std::string& name, BatchOutcome outcome, const std::string& message,
                       std::size_t done, std::size_t total) {
  done_ = done;
  total_ = total;
  std::string took;
  std::string seconds;  // JSON: the time it took, when it was taken in this batch
  // A report can end without having been taken here; its time is then left out of the line or
  // object.
  if (auto it = started_.find(name); it != started_.end()) {
    if (times_ && outcome == BatchOutcome::kConverted) {
      const auto wall = std::chrono::system_clock::now();
      // The elapsed time comes from the steady clock and is subtracted from the wall clock's
      // present: recorded at 1000.0 after 2.5 s gives taken 997.5. Setting the wall clock during
      // the conversion thus does not distort the interval.
      const auto taken = wall - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                    Clock::now() - it->second);
      char text[96];
      std::snprintf(text, sizeof text, "velmora-time: taken %.6f recorded %.6f ",
                    WallSeconds(taken), WallSeconds(wall));
      err_ << text << name << "\n";
      err_.flush();
    }
    if (format_ == Format::kJson) {
      char text[48];
      std::snprintf(text, sizeof text, ",\"seconds\":%.3f",
                    std::chrono::duration<double>(Clock::now() - it->second).count());
      seconds = text;
    }
    if (verbosity_ == Verbosity::kVerbose) {
      char text[32];
      std::snprintf(text, sizeof text, " (%.2f s)",
                    std::chrono::duration<double>(Clock::now() - it->second).count());
      took = text;
    }
    // Done before the quiet return below, so that started_ does not grow in a quiet run.
    started_.erase(it);
  }
  if (format_ == Format::kJson) {
    if (verbosity_ == Verbosity::kQuiet) return;
    const char* event = "converted";
    std::string members = ReportMembers(name, done, total) + seconds;
    switch (outcome) {
      case BatchOutcome::kConverted:
        // Every outcome carries a "message", empty here; a converted report's text goes into
        // "warning" instead.
        members += ",\"message\":\"\"";
        if (!message.empty()) members += ",\"warning\":" + JsonQuoted(message);
        break;
      case BatchOutcome::kAlready:
        event = "already_converted";
        members += ",\"message\":\"converted elsewhere\"";
        break;
      case BatchOutcome::kFailed:
        event = "failed";
        members += ",\"message\":" + JsonQuoted(message);
        break;
      case BatchOutcome::kSkipped:
        event = "skipped";
        members += ",\"message\":" + JsonQuoted(message.empty() ? "converted before" : message);
        break;
    }
    Event(event, members);
    return;
  }
  const bool every = verbosity_ == Verbosity::kVerbose || verbosity_ == Verbosity::kEach;
  // One report, one line: a driver's message of several lines is joined.
  const std::string reason = OneLine(message);
  std::string line;
  switch (outcome) {
    case BatchOutcome::kConverted:
      if (every) line = "converted: " + name + took;
      // The warning is shown in quiet runs too. Flushing out_ first keeps earlier lines ahead of
      // it where both streams share a terminal; this report's own line follows after the switch.
      if (!message.empty()) {
        ClearProgress();
        out_.flush();
        err_ << "velmora: warning: " << name << ": " << message << std::endl;
      }
      break;
    case BatchOutcome::kAlready:
      if (every) line = "skipped: " + name + took + ": converted elsewhere";
      break;
    case BatchOutcome::kFailed:
      if (verbosity_ != Verbosity::kQuiet) line = "failed: " + name + took + ": " + reason;
      break;
    case BatchOutcome::kSkipped:
      if (every || (verbosity_ == Verbosity::kNormal && named_)) {
        line = "skipped: " + name + took + ": " + (reason.empty() ? "converted before" : reason);
      }
      break;
  }
  // An empty line means that this verbosity does not tell the outcome; the progress line is still
  // redrawn below with the new counts.
  if (!line.empty()) {
    ClearProgress();
    out_ << line << "\n";
    // Each line at once, so that a journal or a pipe shows it as the report ends.
    if (verbosity_ != Verbosity::kNormal) out_.flush();
  }
  ShowProgress("");
}

// Told whatever the verbosity, quiet included, in both formats.
void BatchLines::Held(const std::string& name, const std::string& where,
                      std::chrono::seconds limit) {
  if (format_ == Format::kJson) {
    Event("held", ",\"name\":" + JsonQuoted(name) + ",\"store\":" + JsonQuoted(where) +
                      ",\"limit_seconds\":" + std::to_string(limit.count()));
    return;
  }
  ClearProgress();
  out_.flush();
  err_ << "velmora: warning: " << name
       << ": claimed elsewhere for longer than a conversion may take (OfficeTimeout, "
       << limit.count() << " s): the claims on the store" << (where.empty() ? "" : " ") << where
       << " are held by another process, and the report is skipped while they are" << std::endl;
  ShowProgress("");
}

// Counts of 3, 1, 0 and 2 give "converted 3, already converted 1, failed 0, skipped 2". The held
// count is not part of it; only the JSON summary has that.
std::string SummaryLine(const BatchSummary& summary) {
  return "converted " + std::to_string(summary.converted) + ", already converted " +
         std::to_string(summary.already) + ", failed " + std::to_string(summary.failed) +
         ", skipped " + std::to_string(summary.skipped);
}

void BatchLines::End() const {
  ShowProgress("");
  ClearProgress();
}

void BatchLines::Summary(const BatchSummary& summary) {
  if (format_ == Format::kJson) {
    Event("summary", ",\"converted\":" + std::to_string(summary.converted) +
                         ",\"already_converted\":" + std::to_string(summary.already) +
                         ",\"failed\":" + std::to_string(summary.failed) +
                         ",\"skipped\":" + std::to_string(summary.skipped) +
                         ",\"held\":" + std::to_string(summary.held));
    return;
  }
  out_ << SummaryLine(summary) << std::endl;
}

// The object keeps number and description apart for a program to read, while the text form merges
// them into one joined line.
void BatchLines::StoreUnreadable(std::int32_t number, const std::string& description,
                                 std::chrono::seconds wait) {
  if (format_ == Format::kJson) {
    Event("store_unreadable", ",\"number\":" + std::to_string(number) +
                                  ",\"message\":" + JsonQuoted(description) +
                                  ",\"retry_seconds\":" + std::to_string(wait.count()));
    return;
  }
  err_ << "velmora: warning: the store cannot be read ("
       << OneLine(service::DescribeFailure(number, description)) << "); asking again in "
       << wait.count() << " s" << std::endl;
}

void BatchLines::StoreAnswers() {
  if (format_ == Format::kJson) {
    Event("store_answers", "");
    return;
  }
  err_ << "velmora: the store answers again" << std::endl;
}

}  // namespace velmora::cli
