// watch [DSN] [--dsn DSN] [--jobs N] [--interval SECONDS] [-q|-v]: converts every
// unconverted report, then each report as it is uploaded, until SIGTERM or SIGINT; a line
// for each report as it ends, the summary of convert at the end.
#include <signal.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "batch_lines.h"
#include "commands.h"
#include "demo.h"
#include "interrupt.h"
#include "platform/error.h"
#include "run_output.h"
#include "service/batch_converter.h"
#include "service/report_watcher.h"
#include "service_notify.h"

namespace velmora::cli {

namespace {

// The command's lines and the service manager's state, as the watch goes.
class WatchLines final : public WatchObserver {
 public:
  WatchLines(BatchLines& lines, RunOutput& output) : lines_(lines), output_(output) {}
  void Taking(std::size_t done, std::size_t total, const std::string& name) override {
    lines_.Taking(done, total, name);
  }
  void Held(const std::string& name, const std::string& where,
            std::chrono::seconds limit) override {
    lines_.Held(name, where, limit);
  }
  void Ended(const std::string& name, BatchOutcome outcome, const std::string& message,
             std::size_t done, std::size_t total) override {
    lines_.Ended(name, outcome, message, done, total);
  }
  void StoreFailing(const Error& e, std::chrono::seconds wait) override {
    output_.err() << "velmora: warning: the store cannot be read (error " << e.number() << ": "
                  << e.description() << "); asking again in " << wait.count() << " s" << std::endl;
    NotifyServiceManager("STATUS=the store cannot be read");
  }
  void StoreAnswers() override {
    output_.err() << "velmora: the store answers again" << std::endl;
    NotifyServiceManager("STATUS=watching");
  }

 private:
  BatchLines& lines_;
  RunOutput& output_;
};

int Watch(const std::string& dsn, int jobs, double interval, Verbosity verbosity) {
  // SIGINT, SIGTERM, SIGHUP or a closed output: no new report is taken, those under way end,
  // the summary follows.
  Interruption interruption;
  RunOutput output;
  const auto stopping = [&output] { return Interruption::Requested() != 0 || output.Closed(); };
  BatchLines lines(output.out(), output.err(), verbosity, true, false);
  WatchLines watch_lines(lines, output);
  WatchOptions options;
  options.jobs = jobs;
  options.interval = std::chrono::duration<double>(interval);
  options.stop = stopping;
  options.observer = &watch_lines;
  NotifyServiceManager("READY=1");
  const BatchSummary total = WatchReports(dsn, options);
  NotifyServiceManager("STOPPING=1");
  lines.End();
  output.out() << SummaryLine(total) << std::endl;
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
  SetAction(command, [argument, dsn, jobs, interval, verbosity] {
    return Watch(DsnOf(*argument, *dsn), *jobs, *interval, *verbosity);
  });
}

}  // namespace velmora::cli
