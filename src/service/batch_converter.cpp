#include "service/batch_converter.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/error.h"
#include "platform/factory.h"
#include "platform/pool_settings.h"
#include "platform/process_state.h"
#include "service/conversion_service.h"
#include "service/description_check.h"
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
    std::lock_guard<std::mutex> lock(mutex_);
    if (options_.observer) options_.observer->Taking(done_, work_.size(), work_[index]);
    return true;
  }
  const std::string& Report(std::size_t index) const { return work_[index]; }
  bool pending() const { return pending_; }

  void Record(const std::string& name, BatchOutcome outcome, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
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
    if (options_.observer) options_.observer->Ended(name, outcome, message, done_, work_.size());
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
  std::vector<std::string> work_;
  bool pending_;
  const BatchOptions& options_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::size_t done_ = 0;
  BatchSummary summary_;
  std::exception_ptr failure_;
};

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The length of the staging file's name that starts at text[at] ("rpt", 14 digits, "_", 16
// hexadecimal digits, "_", the tag, ".", the type), 0 when none starts there.
std::size_t StagedNameAt(const std::string& text, std::size_t at) {
  std::size_t i = at;
  const auto run = [&](auto is, std::size_t least, std::size_t most) {
    std::size_t n = 0;
    while (i < text.size() && n < most && is(text[i])) ++i, ++n;
    return n >= least;
  };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  const auto is = [](char wanted) { return [wanted](char c) { return c == wanted; }; };
  if (text.compare(at, 3, "rpt") != 0) return 0;
  i += 3;
  if (run(digit, 14, 14) && run(is('_'), 1, 1) && run(IsHexDigit, 16, 16) && run(is('_'), 1, 1) &&
      run(IsHexDigit, 1, 64) && run(is('.'), 1, 1) && run(letter, 1, 8)) {
    return i - at;
  }
  return 0;
}

// A report's message as the batch tells it: the staging file that an office refused is
// named by its report, which the caller knows ("rpt2027..._....DOC" tells nothing); a path
// to the staging folder is left whole, for the folder it names.
std::string NamingTheReport(std::string message, const std::string& name) {
  for (std::size_t at = message.find("rpt"); at != std::string::npos;
       at = message.find("rpt", at)) {
    const std::size_t length = StagedNameAt(message, at);
    if (length == 0 || (at > 0 && (message[at - 1] == '/' || message[at - 1] == '\\'))) {
      at += 3;
      continue;
    }
    const std::string quoted = "\"" + name + "\"";
    message.replace(at, length, quoted);
    at += quoted.size();
  }
  return message;
}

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
                   NamingTheReport(result.Localize(process.LanguageID()), name));
    }
  } catch (...) {
    batch.Stop(std::current_exception());
  }
}

}  // namespace

BatchSummary ConvertBatch(const std::string& dsn, const std::vector<std::string>* names,
                          const BatchOptions& options) {
  const std::string connect_string = store::ConnectStringOf(dsn);
  // A description that no report could be converted with is refused before any office
  // starts or the store is asked anything.
  RequireConversionDescription(dsn);
  const int jobs = options.jobs > 0 ? options.jobs : office::PoolSettings::Read().instances;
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
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < workers; ++i) {
    threads.emplace_back(
        [&batch, &dsn, &connect_string, &turns] { RunWorker(batch, dsn, connect_string, turns); });
  }
  RunWorker(batch, dsn, connect_string, turns);
  for (std::thread& t : threads) t.join();
  return batch.Finish();
}

void SweepLeftovers() noexcept {
  try {
    ConversionService().SweepLeftovers();
    offices::SweepLeftovers();
  } catch (...) {
    // A sweep never fails its caller.
  }
}

}  // namespace velmora
