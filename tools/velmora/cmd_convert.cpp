// convert [--dsn DSN] (--pending | NAME...): converts reports, each claimed first so that
// converters running at the same time never convert one twice, showing progress on a
// terminal and closing with a summary of what this run did.
// demo [--dir DIR]: the whole job on an embedded SQLite store with the sample documents.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>

#include "commands.h"
#include "demo.h"
#include "interrupt.h"
#include "service/batch_converter.h"

namespace velmora::cli {

namespace {

class Progress {
 public:
  Progress() : shown_(isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}
  void Show(std::size_t done, std::size_t total, const std::string& current) const {
    if (!shown_) return;
    double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    std::fprintf(stderr, "\r\033[K[%zu/%zu] %.1f/s %s", done, total, rate, current.c_str());
    std::fflush(stderr);
  }
  void End() const {
    if (shown_) std::fprintf(stderr, "\r\033[K");
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool shown_;
  Clock::time_point start_;
};

// What the command shows of a batch: the progress line on a terminal, a line for each
// failed report, and for each skipped one that was named.
class BatchLines final : public BatchObserver {
 public:
  BatchLines(std::ostream& out, bool named) : out_(out), named_(named) {}

  void Taking(std::size_t done, std::size_t total, const std::string& name) override {
    total_ = total;
    progress_.Show(done, total, name);
  }
  void Ended(const std::string& name, BatchOutcome outcome, const std::string& message,
             std::size_t done, std::size_t total) override {
    total_ = total;
    done_ = done;
    if (outcome == BatchOutcome::kFailed) {
      progress_.End();
      out_ << "failed: " << name << ": " << message << "\n";
    } else if (outcome == BatchOutcome::kSkipped && named_) {
      progress_.End();
      out_ << "skipped: " << name << ": " << message << "\n";
    }
    progress_.Show(done, total, "");
  }
  void End() const {
    progress_.Show(done_, total_, "");
    progress_.End();
  }

 private:
  std::ostream& out_;
  bool named_;
  Progress progress_;
  std::size_t done_ = 0;
  std::size_t total_ = 0;
};

}  // namespace

ConvertSummary ConvertReports(const std::string& dsn, const std::vector<std::string>& names,
                              bool pending, std::ostream& out, int jobs) {
  // SIGINT or SIGTERM: no new report is taken, those under way end, the summary follows.
  Interruption interruption;
  BatchLines lines(out, !pending);
  BatchOptions options;
  options.jobs = jobs;
  options.observer = &lines;
  options.stop = [] { return Interruption::Requested() != 0; };
  const BatchSummary done = ConvertBatch(dsn, pending ? nullptr : &names, options);
  lines.End();
  out << "converted " << done.converted << ", already converted " << done.already << ", failed "
      << done.failed << ", skipped " << done.skipped << "\n";
  ConvertSummary summary;
  summary.converted = done.converted;
  summary.already = done.already;
  summary.failed = done.failed;
  summary.skipped = done.skipped;
  summary.signal = Interruption::Requested();
  return summary;
}

void RegisterConvertCommands(CLI::App& app) {
  {
    auto* command = app.add_subcommand("convert", "convert named or all unconverted reports");
    auto dsn = std::make_shared<std::string>("-");
    auto pending = std::make_shared<bool>(false);
    auto names = std::make_shared<std::vector<std::string>>();
    auto jobs = std::make_shared<int>(0);
    command->add_option("--dsn", *dsn, "connection description (default: $VELMORA_DSN)");
    command->add_option("--jobs", *jobs, "reports converted at once (default: OfficeInstances)")
        ->check(CLI::Range(1, 64));
    auto* pending_flag = command->add_flag("--pending", *pending, "every unconverted report");
    auto* names_option = command->add_option("NAME", *names, "report names");
    pending_flag->excludes(names_option);
    command->callback([pending, names] {
      if (!*pending && names->empty()) {
        throw CLI::ValidationError("convert", "give --pending or report names");
      }
    });
    SetAction(command, [dsn, pending, names, jobs]() {
      ConvertSummary summary = ConvertReports(ResolveDsn(*dsn), *names, *pending, std::cout, *jobs);
      if (summary.signal != 0) return kExitSignalled + summary.signal;
      return summary.failed == 0 ? kExitOk : kExitMessage;
    });
  }
  RegisterDemoCommand(app);
}

}  // namespace velmora::cli
