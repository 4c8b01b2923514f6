// watch [DSN] [--dsn DSN] [--jobs N] [--interval SECONDS] [-q|-v]: converts every
// unconverted report, then each report as it is uploaded, until SIGTERM or SIGINT; a line
// for each report as it ends, the summary of convert at the end.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch_lines.h"
#include "commands.h"
#include "demo.h"
#include "interrupt.h"
#include "journal.h"
#include "platform/error.h"
#include "platform/factory.h"
#include "platform/office_application.h"
#include "run_output.h"
#include "service/batch_converter.h"
#include "service/outcome.h"
#include "service_notify.h"
#include "store/connect_string.h"
#include "store/report_states.h"
#include "watch_heartbeat.h"

namespace velmora::cli {

namespace {

using Clock = std::chrono::steady_clock;

// A report that failed is tried again when its document changes, or once a wait has passed
// that doubles with each failure: a report that cannot be converted is not tried every few
// seconds, and one that failed for a passing reason (the store went away) is not given up.
struct Failure {
  std::int64_t size = 0;
  Clock::time_point retry_at;
  std::chrono::seconds wait{30};
};
constexpr std::chrono::seconds kLongestFailureWait{3600};
// A store that cannot be reached is asked again after a wait that doubles up to this.
constexpr std::chrono::seconds kLongestStoreWait{60};

// Waits for d, or less once the watch is asked to stop (stopping answers true), or once
// arrived (when given, asked every quick; not when zero) answers true.
void WaitFor(std::chrono::duration<double> d, const std::function<bool()>& stopping,
             const std::function<bool()>& arrived = {},
             std::chrono::milliseconds quick = std::chrono::milliseconds(0)) {
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(d);
  auto next_look = Clock::now() + quick;
  while (!stopping() && Clock::now() < until) {
    if (arrived && quick.count() > 0 && Clock::now() >= next_look) {
      if (arrived()) return;
      next_look = Clock::now() + quick;
    }
    Clock::time_point wake = until;
    if (arrived && quick.count() > 0) wake = std::min(wake, next_look);
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds(50), wake - Clock::now()));
  }
}

// The command's lines, and the failures noted for the next rounds.
class WatchLines final : public BatchObserver {
 public:
  WatchLines(BatchLines& lines, std::map<std::string, Failure>& failures,
             const std::map<std::string, std::int64_t>& sizes, std::set<std::string>& held,
             ServiceNotifier& notifier, WatchHeartbeat& heartbeat,
             std::function<void(BatchOutcome)> ended)
      : lines_(lines),
        failures_(failures),
        sizes_(sizes),
        held_(held),
        notifier_(notifier),
        heartbeat_(heartbeat),
        ended_(std::move(ended)) {}
  ~WatchLines() override { heartbeat_.Converting(-static_cast<int>(taken_.size())); }
  void Taking(std::size_t done, std::size_t total, const std::string& name) override {
    notifier_.Alive();
    if (taken_.insert(name).second) heartbeat_.Converting(1);
    lines_.Taking(done, total, name);
  }
  void Held(const std::string& name, const std::string& where,
            std::chrono::seconds limit) override {
    lines_.Held(name, where, limit);
    held_.insert(name);
  }
  void Ended(const std::string& name, BatchOutcome outcome, const std::string& message,
             std::size_t done, std::size_t total) override {
    notifier_.Alive();
    if (taken_.erase(name) != 0) heartbeat_.Converting(-1);
    ended_(outcome);
    // A report told as held is not skipped again aloud at every round while it stays so.
    if (outcome == BatchOutcome::kSkipped && held_.count(name) != 0) return;
    held_.erase(name);
    lines_.Ended(name, outcome, message, done, total);
    if (outcome != BatchOutcome::kFailed) {
      failures_.erase(name);
      return;
    }
    Failure& failure = failures_[name];
    const auto size = sizes_.find(name);
    if (size != sizes_.end()) failure.size = size->second;
    failure.retry_at = Clock::now() + failure.wait;
    failure.wait = std::min(failure.wait * 2, kLongestFailureWait);
  }

 private:
  BatchLines& lines_;
  std::map<std::string, Failure>& failures_;
  const std::map<std::string, std::int64_t>& sizes_;
  std::set<std::string>& held_;  // told as held, round after round
  ServiceNotifier& notifier_;
  WatchHeartbeat& heartbeat_;
  std::set<std::string> taken_;              // in an office now
  std::function<void(BatchOutcome)> ended_;  // the status kept current as reports end
};

// Whether an office of the process's pool starts: one is leased and given back at once, so
// that the pool keeps it for the first report. Writes a warning to err the first time none
// can be had (told: whether it was written).
bool OfficeStarts(std::ostream& err, bool& told) {
  try {
    CurrentFactory().CreateOfficeApplication("Word.Application").reset();
    return true;
  } catch (...) {
    if (told) return false;
    told = true;
    const Error e = ErrorOfCurrentException();
    err << "velmora: warning: no office starts (error " << e.number() << ": "
        << OneLine(e.description()) << "); the watch tells the service manager it is ready once "
        << "one does" << std::endl;
    return false;
  }
}

int Watch(const std::string& dsn, int jobs, double interval, Verbosity verbosity, Format format) {
  // SIGINT, SIGTERM, SIGHUP or a closed output: no new report is taken, those under way end,
  // the summary follows.
  Interruption interruption;
  RunOutput output;
  // Ready once the store has answered and an office has started; WATCHDOG=1 whenever the
  // watch asks whether it is to stop, which it does often in every wait and before every
  // report it takes.
  ServiceNotifier notifier;
  bool office_started = false;
  bool office_told = false;
  const auto stopping = [&output, &notifier] {
    notifier.Alive();
    return Interruption::Requested() != 0 || output.Closed();
  };
  // The watcher's heartbeat in the store, for velmora status; what it has to say is written
  // by the watch's own thread, between rounds and while it waits.
  WatchHeartbeat heartbeat(store::ConnectStringOf(dsn), interval);
  const auto waiting_stopping = [&] {
    for (const std::string& line : heartbeat.TakeLines()) output.err() << line << std::endl;
    return stopping();
  };
  // When each waiting report was first seen waiting, for the age of the oldest.
  std::map<std::string, Clock::time_point> first_seen;
  const std::string connect_string = store::ConnectStringOf(dsn);
  BatchLines lines(output.out(), output.err(), verbosity, true, false, format);
  std::map<std::string, Failure> failures;
  // Reports found claimed elsewhere, across rounds, and those told as held too long.
  HeldClaims held_claims;
  std::set<std::string> held;
  BatchSummary total;
  std::chrono::seconds store_wait{1};
  bool store_failing = false;
  // Between two looks, a store that answers cheaply is asked more often whether a report
  // has come that is to be converted now.
  std::chrono::milliseconds quick{0};
  bool quick_known = false;
  // Whether an unconverted report is to be converted now: it has not failed, its document
  // changed since, or its wait after the failure is over.
  const auto due = [&](const store::UnconvertedReport& r, Clock::time_point now) {
    const auto failed = failures.find(r.name);
    return failed == failures.end() || failed->second.size != r.size ||
           now >= failed->second.retry_at;
  };
  const auto arrived = [&] {
    try {
      const auto now = Clock::now();
      for (const store::UnconvertedReport& r : store::UnconvertedReports(connect_string)) {
        if (due(r, now)) return true;
      }
    } catch (...) {
      return true;  // the next look tells what is wrong
    }
    return false;
  };
  while (!waiting_stopping()) {
    // What runs killed beside this one leave goes while it watches, not only at its start.
    SweepLeftovers();
    std::vector<std::string> names;
    std::map<std::string, std::int64_t> sizes;
    try {
      if (!quick_known) {
        quick = store::QuickLookInterval(connect_string);
        quick_known = true;
      }
      const auto now = Clock::now();
      const std::vector<store::UnconvertedReport> waiting =
          store::UnconvertedReports(connect_string);
      std::map<std::string, Clock::time_point> seen;
      for (const store::UnconvertedReport& r : waiting) {
        const auto first = first_seen.find(r.name);
        seen[r.name] = first == first_seen.end() ? now : first->second;
      }
      first_seen = std::move(seen);
      int oldest = -1;
      for (const auto& entry : first_seen) {
        oldest = std::max(
            oldest,
            static_cast<int>(
                std::chrono::duration_cast<std::chrono::seconds>(now - entry.second).count()));
      }
      heartbeat.OldestWaiting(oldest);
      for (const store::UnconvertedReport& r : waiting) {
        if (!due(r, now)) continue;
        names.push_back(r.name);
        sizes[r.name] = r.size;
      }
      heartbeat.StoreAnswered();
      // The store has answered: once an office has started too, the service is ready.
      if (!office_started && (office_started = OfficeStarts(output.err(), office_told)))
        notifier.Ready();
      notifier.Status(WatchingStatus(total.converted, total.failed, waiting.size()));
      BatchSummary round;
      if (!names.empty()) {
        int converted = total.converted, failed = total.failed;
        std::size_t left = waiting.size();
        WatchLines watch_lines(
            lines, failures, sizes, held, notifier, heartbeat, [&](BatchOutcome outcome) {
              if (outcome == BatchOutcome::kConverted) ++converted;
              if (outcome == BatchOutcome::kFailed) ++failed;
              if ((outcome == BatchOutcome::kConverted || outcome == BatchOutcome::kAlready) &&
                  left > 0)
                --left;
              notifier.Status(WatchingStatus(converted, failed, left));
            });
        BatchOptions options;
        options.jobs = jobs;
        options.observer = &watch_lines;
        options.held_claims = &held_claims;
        options.stop = stopping;
        round = ConvertBatch(dsn, &names, options);
      }
      total += round;
      heartbeat.Failed(static_cast<int>(failures.size()));
      if (store_failing) {
        lines.StoreAnswers();
        store_failing = false;
      }
      const std::size_t left =
          waiting.size() - static_cast<std::size_t>(std::min<int>(
                               round.converted + round.already, static_cast<int>(waiting.size())));
      notifier.Status(WatchingStatus(total.converted, total.failed, left));
      store_wait = std::chrono::seconds(1);
    } catch (...) {
      // The store went away (a lost connection, a server restarting): asked again later.
      const Error e = ErrorOfCurrentException();
      lines.StoreUnreadable(e.number(), e.description(), store_wait);
      notifier.Status("the store cannot be read");
      store_failing = true;
      WaitFor(store_wait, waiting_stopping);
      store_wait = std::min(store_wait * 2, kLongestStoreWait);
      continue;
    }
    WaitFor(std::chrono::duration<double>(interval), waiting_stopping, arrived, quick);
  }
  NotifyServiceManager("STOPPING=1");
  lines.End();
  lines.Summary(total);
  output.Finish([] { return Interruption::Requested() != 0; });
  // Stopped by a signal, as asked: 0. Stopped because nobody reads its output any more, as
  // a process that SIGPIPE ends (a service manager then starts it again).
  return output.Closed() && Interruption::Requested() == 0 ? kExitSignalled + SIGPIPE : kExitOk;
}

}  // namespace

void RegisterWatchCommand(CLI::App& app) {
  auto* command =
      app.add_subcommand("watch", "convert reports as they are uploaded, until stopped");
  auto argument = std::make_shared<std::string>();
  auto dsn = std::make_shared<std::string>();
  auto jobs = std::make_shared<int>(0);
  auto interval = std::make_shared<double>(2.0);
  auto verbosity = std::make_shared<Verbosity>(Verbosity::kEach);
  command->add_option("DSN", *argument, "connection description (- for $VELMORA_DSN)");
  command->add_option("--dsn", *dsn, "connection description (default: DSN, else $VELMORA_DSN)");
  command->add_option("--jobs", *jobs, "reports converted at once (default: OfficeInstances)")
      ->check(CLI::Range(1, 64));
  command->add_option("--interval", *interval, "seconds between two looks at the store (2)")
      ->check(CLI::Range(0.05, 3600.0));
  AddVerbosityFlags(command, verbosity, Verbosity::kVerbose);
  auto format = std::make_shared<Format>(Format::kText);
  AddFormatOption(command, format);
  SetAction(command, [argument, dsn, jobs, interval, verbosity, format] {
    return Watch(DsnOf(*argument, *dsn), *jobs, *interval, *verbosity, *format);
  });
}

}  // namespace velmora::cli
