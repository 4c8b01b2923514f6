// convert [--dsn DSN] (--pending | NAME...): converts reports, each claimed first so that
// converters running at the same time never convert one twice, showing progress on a
// terminal and closing with a summary of what this run did.
// demo [--dir DIR]: the whole job on an embedded SQLite store with the sample documents.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "commands.h"
#include "demo.h"
#include "interrupt.h"
#include "platform/error.h"
#include "platform/factory.h"
#include "platform/office/office_application.h"
#include "platform/office/office_pool.h"
#include "service/conversion.h"
#include "service/report_claims.h"
#include "store.h"
#include "store/connect_string.h"
#include "velmora/process.h"

namespace velmora::cli {

namespace {

struct ReportState {
  std::string name;
  bool converted = false;
};

// Every report with its state, by name; each name once (several rows may share one).
std::vector<ReportState> ListReports(const std::string& connect_string) {
  std::vector<ReportState> reports;
  std::set<std::string> seen;
  for (const StoredReport& r : StoreStates(connect_string)) {
    if (seen.insert(r.name).second) reports.push_back({r.name, r.converted});
  }
  return reports;
}

class Progress {
 public:
  explicit Progress(std::size_t total)
      : total_(total), shown_(isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}
  void Show(std::size_t done, const std::string& current) const {
    if (!shown_) return;
    double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    std::fprintf(stderr, "\r\033[K[%zu/%zu] %.1f/s %s", done, total_, rate, current.c_str());
    std::fflush(stderr);
  }
  void End() const {
    if (shown_) std::fprintf(stderr, "\r\033[K");
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::size_t total_;
  bool shown_;
  Clock::time_point start_;
};

}  // namespace

namespace {

// What became of one report in this run.
enum class Outcome { Converted, Already, Failed, Skipped };

// What the workers of one run share: the reports, the next one to hand out, the output,
// the progress line and the counts.
class ConvertRun {
 public:
  ConvertRun(std::vector<ReportState> work, bool pending, std::ostream& out)
      : work_(std::move(work)), pending_(pending), out_(out), progress_(work_.size()) {}

  // The next report to work on; false when none is left, the run stops or was interrupted.
  bool Next(std::size_t& index) {
    if (stop_ || Interruption::Requested() != 0) return false;
    index = next_++;
    if (index >= work_.size()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.Show(done_, work_[index].name);
    return true;
  }
  const ReportState& Report(std::size_t index) const { return work_[index]; }
  bool pending() const { return pending_; }

  void Record(const ReportState& report, Outcome outcome, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    switch (outcome) {
      case Outcome::Converted:
        ++summary_.converted;
        break;
      case Outcome::Already:
        ++summary_.already;
        break;
      case Outcome::Failed:
        ++summary_.failed;
        progress_.End();
        out_ << "failed: " << report.name << ": " << message << "\n";
        break;
      case Outcome::Skipped:
        ++summary_.skipped;
        if (!pending_) {
          progress_.End();
          out_ << "skipped: " << report.name << ": " << message << "\n";
        }
        break;
    }
    progress_.Show(done_, "");
  }

  // Ends the run early with a failure that is not a report's own; the first one is kept.
  void Stop(std::exception_ptr failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_) failure_ = failure;
    stop_ = true;
  }

  // After the workers: the failure that stopped the run is rethrown, else the summary.
  ConvertSummary Finish() {
    progress_.Show(done_, "");
    progress_.End();
    if (failure_) std::rethrow_exception(failure_);
    out_ << "converted " << summary_.converted << ", already converted " << summary_.already
         << ", failed " << summary_.failed << ", skipped " << summary_.skipped << "\n";
    return summary_;
  }

 private:
  std::vector<ReportState> work_;
  bool pending_;
  std::ostream& out_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Progress progress_;
  std::size_t done_ = 0;
  ConvertSummary summary_;
  std::exception_ptr failure_;
};

// The run's turns at the offices: at most as many of its workers convert at once as it has
// turns, and the others read and stage their next report meanwhile, so that an office does
// not wait for the database between two reports. A worker waits for a turn for as long as
// it takes: it waits only for another worker of the same run, whose conversion has its own
// deadline, whereas the pool's queue time ("OfficeQueueTimeout") is for callers competing
// for offices. Installed as the process's factory for the run.
class OfficeTurns final : public FactoryWrapper {
 public:
  explicit OfficeTurns(std::size_t turns)
      : FactoryWrapper(&CurrentFactory()), free_(turns), previous_(SetFactory(this)) {}
  ~OfficeTurns() override { SetFactory(previous_); }
  OfficeTurns(const OfficeTurns&) = delete;
  OfficeTurns& operator=(const OfficeTurns&) = delete;

  // The application holds the turn until it is released; its office goes back first.
  std::shared_ptr<OfficeApplication> CreateOfficeApplication(const std::string& id) override {
    Take();
    std::shared_ptr<OfficeApplication> app;
    try {
      app = FactoryWrapper::CreateOfficeApplication(id);
    } catch (...) {
      Give();
      throw;
    }
    OfficeApplication* raw = app.get();
    return std::shared_ptr<OfficeApplication>(raw, [this, app](OfficeApplication*) mutable {
      app.reset();
      Give();
    });
  }

 private:
  void Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    given_back_.wait(lock, [this] { return free_ > 0; });
    --free_;
  }
  void Give() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++free_;
    }
    given_back_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable given_back_;
  std::size_t free_;
  Factory* previous_;
};

// Two workers for each turn at the offices: while one has its report in an office, the
// other reads and stages its next one.
constexpr std::size_t kWorkersPerTurn = 2;

// Claims of failed reports that a worker keeps until it ends, so that converters running
// at the same time do not try them again; at most this many, so that a store full of
// failing reports cannot fill the database server's lock table.
constexpr std::size_t kKeptFailedClaims = 32;

// A claim that cannot be given back ends with the holder's connection anyway.
void ReleaseQuietly(ReportClaims& claims, const std::string& name) {
  try {
    claims.Release(name);
  } catch (...) {
    // The report's outcome stands; the claim goes with the holder.
  }
}

// One worker: its own service object and its own claims, converting reports until none is
// left. A report claimed elsewhere is skipped; one found converted after claiming was
// finished by another converter. The claims' holder is set up with the first report, and
// again with the next one after it could not be: a store that cannot be reached (locked,
// say) fails the report at hand, not the run.
void RunWorker(ConvertRun& run, const std::string& dsn, const std::string& connect_string) {
  try {
    CProcess process;
    std::unique_ptr<ReportClaims> claims;
    std::size_t kept = 0;
    std::size_t index = 0;
    while (run.Next(index)) {
      const ReportState& report = run.Report(index);
      // Whatever one report does, the batch goes on with the next and counts it as failed.
      std::string result;
      bool elsewhere = false;  // converted by someone else, before or meanwhile
      try {
        if (!claims) claims = std::make_unique<ReportClaims>(connect_string);
        if (!claims->TryClaim(report.name)) {
          run.Record(report, Outcome::Skipped, "being converted elsewhere");
          continue;
        }
        if (claims->IsConverted(report.name)) {
          claims->Release(report.name);
          run.Record(report, run.pending() ? Outcome::Skipped : Outcome::Already, "");
          continue;
        }
        result = ConversionAccess::ProcessAll(process, dsn, report.name, &elsewhere);
      } catch (const Error& e) {
        result = "error " + std::to_string(e.number()) + ": " + e.description();
      } catch (const std::exception& e) {
        result = std::string("error 5: ") + e.what();
      } catch (...) {
        result = "error 5: " + StandardErrorText(errc::kInvalidCall);
      }
      if (claims && (result.empty() || ++kept > kKeptFailedClaims)) {
        ReleaseQuietly(*claims, report.name);
      }
      run.Record(report,
                 !result.empty() ? Outcome::Failed
                 : elsewhere     ? Outcome::Already
                                 : Outcome::Converted,
                 result);
    }
  } catch (...) {
    run.Stop(std::current_exception());
  }
}

}  // namespace

ConvertSummary ConvertReports(const std::string& dsn, const std::vector<std::string>& names,
                              bool pending, std::ostream& out, int jobs) {
  // SIGINT or SIGTERM: no new report is taken, those under way end, the summary follows.
  Interruption interruption;
  const std::string connect_string = store::ConnectStringOf(dsn);

  std::vector<ReportState> work;
  if (pending) {
    for (const ReportState& r : ListReports(connect_string)) {
      if (!r.converted) work.push_back(r);
    }
  } else {
    for (const std::string& name : names) work.push_back({name, false});
  }

  // As many turns as the office pool may have offices.
  if (jobs <= 0) jobs = office::PoolSettings::Read().instances;
  const std::size_t workers = std::max<std::size_t>(
      1, std::min(static_cast<std::size_t>(jobs) * kWorkersPerTurn, work.size()));
  OfficeTurns turns(static_cast<std::size_t>(jobs));
  ConvertRun run(std::move(work), pending, out);
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < workers; ++i) {
    threads.emplace_back([&run, &dsn, &connect_string] { RunWorker(run, dsn, connect_string); });
  }
  RunWorker(run, dsn, connect_string);
  for (std::thread& t : threads) t.join();
  ConvertSummary summary = run.Finish();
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
