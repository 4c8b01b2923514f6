// watch [DSN] [--dsn DSN] [--jobs N] [--interval SECONDS] [-q|-v] [--format text|json]:
// converts every unconverted report, then each report as it is uploaded, until SIGTERM or
// SIGINT; a line for each report as it ends, the summary of convert at the end. The watch's
// policy is the library's (service/report_watcher.h); here are the signals, the lines, the
// service manager's state and the watcher's heartbeat in the store.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch_lines.h"
#include "commands.h"
#include "demo.h"
#include "http_endpoint.h"
#include "interrupt.h"
#include "journal.h"
#include "metrics.h"
#include "platform/error.h"
#include "platform/factory.h"
#include "platform/office_application.h"
#include "run_output.h"
#include "service/batch_converter.h"
#include "service/report_watcher.h"
#include "service_notify.h"
#include "store/connect_string.h"
#include "store/report_states.h"
#include "watch_heartbeat.h"

namespace velmora::cli {

namespace {

using Clock = std::chrono::steady_clock;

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

// The command's lines, the service manager's state, the heartbeat and the metrics (when
// served: metrics may be null), as the watch goes.
class WatchLines final : public WatchObserver {
 public:
  WatchLines(BatchLines& lines, RunOutput& output, ServiceNotifier& notifier,
             WatchHeartbeat& heartbeat, WatchMetrics* metrics)
      : lines_(lines),
        output_(output),
        notifier_(notifier),
        heartbeat_(heartbeat),
        metrics_(metrics) {}
  ~WatchLines() override { heartbeat_.Converting(-static_cast<int>(taken_.size())); }

  void Taking(std::size_t done, std::size_t total, const std::string& name) override {
    notifier_.Alive();
    if (metrics_ != nullptr) metrics_->Taking(name);
    if (taken_.insert(name).second) heartbeat_.Converting(1);
    lines_.Taking(done, total, name);
  }
  void Held(const std::string& name, const std::string& where,
            std::chrono::seconds limit) override {
    lines_.Held(name, where, limit);
  }
  void EndedWith(const std::string& name, BatchOutcome outcome, const std::string& message,
                 const service::Outcome& result, std::size_t done, std::size_t total) override {
    if (metrics_ != nullptr) metrics_->Ended(name, outcome, result);
    Ended(name, outcome, message, done, total);
  }
  void Ended(const std::string& name, BatchOutcome outcome, const std::string& message,
             std::size_t done, std::size_t total) override {
    notifier_.Alive();
    if (taken_.erase(name) != 0) heartbeat_.Converting(-1);
    if (outcome == BatchOutcome::kConverted) ++converted_;
    if (outcome == BatchOutcome::kFailed) ++failed_;
    if ((outcome == BatchOutcome::kConverted || outcome == BatchOutcome::kAlready) && left_ > 0) {
      --left_;
    }
    notifier_.Status(WatchingStatus(converted_, failed_, left_));
    lines_.Ended(name, outcome, message, done, total);
  }
  void Looked(const std::vector<store::UnconvertedReport>& waiting) override {
    // When each waiting report was first seen waiting, for the age of the oldest.
    const auto now = Clock::now();
    std::map<std::string, Clock::time_point> seen;
    for (const store::UnconvertedReport& r : waiting) {
      const auto first = first_seen_.find(r.name);
      seen[r.name] = first == first_seen_.end() ? now : first->second;
    }
    first_seen_ = std::move(seen);
    int oldest = -1;
    for (const auto& entry : first_seen_) {
      oldest = std::max(
          oldest,
          static_cast<int>(
              std::chrono::duration_cast<std::chrono::seconds>(now - entry.second).count()));
    }
    heartbeat_.OldestWaiting(oldest);
    heartbeat_.StoreAnswered();
    if (metrics_ != nullptr) metrics_->Looked(waiting.size());
    // The store has answered: once an office has started too, the service is ready.
    if (!office_started_) {
      office_started_ = OfficeStarts(output_.err(), office_told_);
      if (metrics_ != nullptr) metrics_->OfficeStarts(office_started_);
      if (office_started_) notifier_.Ready();
    }
    left_ = waiting.size();
    notifier_.Status(WatchingStatus(converted_, failed_, left_));
  }
  void StoreFailing(const Error& e, std::chrono::seconds wait) override {
    if (metrics_ != nullptr) metrics_->StoreFailing();
    lines_.StoreUnreadable(e.number(), e.description(), wait);
    notifier_.Status("the store cannot be read");
  }
  void StoreAnswers() override {
    if (metrics_ != nullptr) metrics_->StoreAnswers();
    lines_.StoreAnswers();
  }
  void RoundEnded(const BatchSummary& /*round*/, const BatchSummary& total) override {
    converted_ = total.converted;
    failed_ = total.failed;
    heartbeat_.Failed(total.failed);
    notifier_.Status(WatchingStatus(converted_, failed_, left_));
  }

 private:
  BatchLines& lines_;
  RunOutput& output_;
  ServiceNotifier& notifier_;
  WatchHeartbeat& heartbeat_;
  WatchMetrics* metrics_;
  std::set<std::string> taken_;  // in an office now
  std::map<std::string, Clock::time_point> first_seen_;
  int converted_ = 0;
  int failed_ = 0;
  std::size_t left_ = 0;  // reports waiting as the last look found them, less those done since
  bool office_started_ = false;
  bool office_told_ = false;
};

int Watch(const std::string& dsn, int jobs, double interval, Verbosity verbosity, Format format,
          const std::string& listen) {
  // SIGINT, SIGTERM, SIGHUP or a closed output: no new report is taken, those under way end,
  // the summary follows.
  Interruption interruption;
  // --listen: the health and the metrics over HTTP. An address that cannot be listened on
  // is a usage error, told before anything starts. The server's thread starts once the
  // signals are blocked (Interruption), so that it leaves them to the watch.
  std::unique_ptr<WatchMetrics> metrics;
  std::unique_ptr<HttpEndpoint> endpoint;
  if (!listen.empty()) {
    metrics = std::make_unique<WatchMetrics>();
    try {
      endpoint = std::make_unique<HttpEndpoint>(listen, *metrics);
    } catch (const std::exception& e) {
      std::cerr << "velmora: " << e.what() << std::endl;
      return kExitUsage;
    }
    std::cerr << "velmora: serving /health and /metrics on http://" << endpoint->bound()
              << std::endl;
  }
  RunOutput output;
  // Ready once the store has answered and an office has started; WATCHDOG=1 whenever the
  // watch asks whether it is to stop, which it does often in every wait and before every
  // report it takes.
  ServiceNotifier notifier;
  // The watcher's heartbeat in the store, for velmora status; what it has to say is written
  // by the watch's own thread while it waits and between rounds.
  WatchHeartbeat heartbeat(store::ConnectStringOf(dsn), interval);
  const std::thread::id watching_thread = std::this_thread::get_id();
  const auto stopping = [&] {
    notifier.Alive();
    if (std::this_thread::get_id() == watching_thread) {
      for (const std::string& line : heartbeat.TakeLines()) output.err() << line << std::endl;
    }
    return Interruption::Requested() != 0 || output.Closed();
  };
  BatchLines lines(output.out(), output.err(), verbosity, true, false, format);
  WatchLines watch_lines(lines, output, notifier, heartbeat, metrics.get());
  WatchOptions options;
  options.jobs = jobs;
  options.interval = std::chrono::duration<double>(interval);
  options.stop = stopping;
  options.observer = &watch_lines;
  const BatchSummary total = WatchReports(dsn, options);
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
  auto listen = std::make_shared<std::string>();
  command->add_option("--listen", *listen,
                      "serve /health and /metrics over HTTP on ADDRESS:PORT (port 0: any free "
                      "one, told on standard error); off by default");
  SetAction(command, [argument, dsn, jobs, interval, verbosity, format, listen] {
    return Watch(DsnOf(*argument, *dsn), *jobs, *interval, *verbosity, *format, *listen);
  });
}

}  // namespace velmora::cli
