#include "service/batch_converter.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/error.h"
#include "platform/factory.h"
#include "platform/pool_settings.h"
#include "service/conversion_service.h"
#include "service/office_turns.h"
#include "store/connect_string.h"
#include "store/report_claims.h"
#include "store/report_states.h"

namespace velmora {

namespace {

// Two workers for each turn at the offices: while one has its report in an office, the
// other reads and stages its next one.
constexpr std::size_t kWorkersPerTurn = 2;

// Claims of failed reports that a worker keeps until it ends, so that converters running
// at the same time do not try them again; at most this many, so that a store full of
// failing reports cannot fill the database server's lock table.
constexpr std::size_t kKeptFailedClaims = 32;

// What the workers of one batch share: the reports, the next one to hand out, the counts.
class Batch {
 public:
  Batch(std::vector<std::string> work, bool pending, const BatchOptions& options)
      : work_(std::move(work)), pending_(pending), options_(options) {}

  // The next report to work on; false when none is left, or the batch stops.
  bool Next(std::size_t& index) {
    if (stop_ || (options_.stop && options_.stop())) return false;
    index = next_++;
    if (index >= work_.size()) return false;
    if (options_.observer) {
      std::lock_guard<std::mutex> lock(observer_mutex_);
      options_.observer->Taking(told_, work_.size(), work_[index]);
    }
    return true;
  }
  const std::string& Report(std::size_t index) const { return work_[index]; }
  bool pending() const { return pending_; }

  void Record(const std::string& name, BatchOutcome outcome, const std::string& message) {
    Count(outcome);
    if (options_.observer) {
      std::lock_guard<std::mutex> lock(observer_mutex_);
      options_.observer->Ended(name, outcome, message, ++told_, work_.size());
    }
  }

  // Ends the batch early with a failure that is not a report's own; the first one is kept.
  void Stop(std::exception_ptr failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_) failure_ = failure;
    stop_ = true;
  }

  // After the workers: the failure that stopped the batch is rethrown, else the summary.
  BatchSummary Finish() {
    if (failure_) std::rethrow_exception(failure_);
    return summary_;
  }

 private:
  void Count(BatchOutcome outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (outcome) {
      case BatchOutcome::kConverted:
        ++summary_.converted;
        break;
      case BatchOutcome::kAlready:
        ++summary_.already;
        break;
      case BatchOutcome::kFailed:
        ++summary_.failed;
        break;
      case BatchOutcome::kSkipped:
        ++summary_.skipped;
        break;
    }
  }

  std::vector<std::string> work_;
  bool pending_;
  const BatchOptions& options_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // the counts and the failure
  BatchSummary summary_;
  std::exception_ptr failure_;
  // The observer is called under a lock of its own, one call at a time, never under the
  // lock of the counts: workers that only count go on while it is told. told_ is the
  // number of reports it has been told have ended, in the order it was told.
  std::mutex observer_mutex_;
  std::size_t told_ = 0;
};

// Holds the workers back until every one of them has been made, so that a batch whose
// threads cannot all be started takes no report at all.
class StartGate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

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
// say) fails the report at hand, not the batch.
void RunWorker(Batch& batch, const std::string& dsn, const std::string& connect_string,
               OfficeTurns& turns) {
  try {
    ConversionService process;
    std::unique_ptr<ReportClaims> claims;
    std::size_t kept = 0;
    std::size_t index = 0;
    while (batch.Next(index)) {
      const std::string& name = batch.Report(index);
      // Whatever one report does, the batch goes on with the next and counts it as failed.
      service::Outcome result;
      bool elsewhere = false;  // converted by someone else, before or meanwhile
      try {
        if (!claims) claims = std::make_unique<ReportClaims>(connect_string);
        if (!claims->TryClaim(name)) {
          batch.Record(name, BatchOutcome::kSkipped, "being converted elsewhere");
          continue;
        }
        if (claims->IsConverted(name)) {
          claims->Release(name);
          batch.Record(name, batch.pending() ? BatchOutcome::kSkipped : BatchOutcome::kAlready, "");
          continue;
        }
        result = process.Convert(dsn, name, &elsewhere, &turns);
      } catch (...) {
        const Error e = ErrorOfCurrentException();
        result =
            service::Outcome::Of(service::MessageKey::kCallFailed, e.description(), e.number());
      }
      if (claims && (result.ok() || ++kept > kKeptFailedClaims)) {
        ReleaseQuietly(*claims, name);
      }
      // The observer is told the failure in the language of the report's description.
      batch.Record(name,
                   !result.ok() ? BatchOutcome::kFailed
                   : elsewhere  ? BatchOutcome::kAlready
                                : BatchOutcome::kConverted,
                   result.Localize(process.LanguageID()));
    }
  } catch (...) {
    batch.Stop(std::current_exception());
  }
}

}  // namespace

BatchSummary ConvertBatch(const std::string& dsn, const std::vector<std::string>* names,
                          const BatchOptions& options) {
  const std::string connect_string = store::ConnectStringOf(dsn);
  // No more at once than a pool may have offices, however many a caller asks for.
  const int jobs =
      std::min(options.jobs > 0 ? options.jobs : office::PoolSettings::Read().instances,
               office::kMaxInstances);
  // The offices start while the workers connect, claim, read and stage their first reports.
  // Named reports: before the store is asked anything. Unconverted reports: one office while
  // they are listed (there is mostly one at least), the others once they are known.
  auto start_offices = [jobs](std::size_t reports) {
    const std::size_t wanted = std::min(static_cast<std::size_t>(std::max(jobs, 1)), reports);
    if (wanted > 0) CurrentFactory().StartOfficeApplications(static_cast<int>(wanted));
  };
  std::vector<std::string> work;
  if (names) {
    work = *names;
    start_offices(work.size());
  } else {
    start_offices(1);
    for (const store::ReportState& r : store::ReportStates(connect_string)) {
      if (!r.converted) work.push_back(r.name);
    }
    start_offices(work.size());
  }

  const std::size_t workers = std::max<std::size_t>(
      1, std::min(static_cast<std::size_t>(std::max(jobs, 1)) * kWorkersPerTurn, work.size()));
  OfficeTurns turns(static_cast<std::size_t>(std::max(jobs, 1)));
  Batch batch(std::move(work), names == nullptr, options);
  StartGate gate;
  std::vector<std::thread> threads;
  // Joined on every way out: a thread that is still joinable when it goes ends the process.
  struct JoinAll {
    std::vector<std::thread>& threads;
    StartGate& gate;
    ~JoinAll() {
      gate.Open();
      for (std::thread& t : threads) t.join();
    }
  } join_all{threads, gate};
  try {
    threads.reserve(workers - 1);
    for (std::size_t i = 1; i < workers; ++i) {
      threads.emplace_back([&batch, &dsn, &connect_string, &turns, &gate] {
        gate.Wait();
        RunWorker(batch, dsn, connect_string, turns);
      });
    }
  } catch (const std::system_error& e) {
    // The system has no thread for a worker (too many threads, no memory for a stack): the
    // batch fails before any report is taken.
    batch.Stop(std::make_exception_ptr(Error(errc::kOutOfMemory, "Velmora",
                                             "Out of memory: the batch cannot start its " +
                                                 std::to_string(workers) + " workers (" +
                                                 e.code().message() + ")")));
  }
  gate.Open();
  RunWorker(batch, dsn, connect_string, turns);
  for (std::thread& t : threads) t.join();
  threads.clear();
  return batch.Finish();
}

}  // namespace velmora
