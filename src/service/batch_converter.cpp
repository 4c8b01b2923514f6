#include "service/batch_converter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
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

using Clock = std::chrono::steady_clock;

// A report found claimed elsewhere is looked at again this often while the batch waits for
// it.
constexpr std::chrono::milliseconds kLookAgain{500};

// What the workers of one batch share: the reports, the next one to hand out, the counts.
class Batch {
 public:
  Batch(std::vector<std::string> work, bool pending, const BatchOptions& options,
        std::chrono::seconds hold_limit)
      : work_(std::move(work)), pending_(pending), options_(options), hold_limit_(hold_limit) {}

  // A report found claimed elsewhere, and since when.
  struct Held {
    std::string name;
    Clock::time_point since;
  };
  // Puts a report claimed elsewhere aside, to be looked at again after a while.
  void PutAside(Held held) {
    std::lock_guard<std::mutex> lock(held_mutex_);
    held_.push_back({std::move(held), Clock::now() + kLookAgain});
  }
  // The report put aside whose time to be looked at again came first, waiting for it; false
  // when none is left. Once the batch stops, each one left is handed at once, with stopping.
  bool NextHeld(Held& held, bool& stopping) {
    std::unique_lock<std::mutex> lock(held_mutex_);
    while (!held_.empty()) {
      auto first = std::min_element(held_.begin(), held_.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
      });
      const auto now = Clock::now();
      stopping = stop_ || (options_.stop && options_.stop());
      if (stopping || first->second <= now) {
        held = std::move(first->first);
        held_.erase(first);
        return true;
      }
      held_wake_.wait_for(
          lock, std::min<Clock::duration>(first->second - now, std::chrono::milliseconds(100)));
    }
    return false;
  }
  std::chrono::seconds hold_limit() const { return hold_limit_; }
  // Whether the batch is to stop: no further report is to be taken.
  bool Stopping() const { return stop_ || (options_.stop && options_.stop()); }
  HeldClaims* held_claims() const { return options_.held_claims; }
  bool StillDue(const std::string& name) const {
    return !options_.still_due || options_.still_due(name);
  }
  // Tells the observer that the claim of name has been held for too long, and counts it.
  void TellHeld(const std::string& name, const std::string& where, bool tell) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++summary_.held;
    }
    if (tell && options_.observer) {
      std::lock_guard<std::mutex> lock(observer_mutex_);
      options_.observer->Held(name, where, hold_limit_);
    }
  }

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

  void Record(const std::string& name, BatchOutcome outcome, const std::string& message,
              const service::Outcome& result = {}) {
    Count(outcome);
    if (options_.observer) {
      std::lock_guard<std::mutex> lock(observer_mutex_);
      options_.observer->EndedWith(name, outcome, message, result, ++told_, work_.size());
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
  std::chrono::seconds hold_limit_;
  std::mutex held_mutex_;
  std::condition_variable held_wake_;
  std::vector<std::pair<Held, Clock::time_point>> held_;  // and when to look again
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

// A new claims holder for a worker whose session was lost: the store is asked again, after
// a wait that doubles from half a second, for as long as a conversion may take (a server
// restarting), or until the batch stops; nullptr then.
std::unique_ptr<ReportClaims> Reconnect(const Batch& batch, const std::string& connect_string) {
  const auto until = Clock::now() + batch.hold_limit();
  std::chrono::milliseconds wait{500};
  for (;;) {
    try {
      return std::make_unique<ReportClaims>(connect_string);
    } catch (...) {
      // Not yet: asked again below.
    }
    const auto next = std::min(Clock::now() + wait, until);
    while (Clock::now() < next) {
      if (batch.Stopping()) return nullptr;
      std::this_thread::sleep_for(
          std::min<Clock::duration>(next - Clock::now(), std::chrono::milliseconds(100)));
    }
    if (Clock::now() >= until || batch.Stopping()) return nullptr;
    wait = std::min(wait * 2, std::chrono::milliseconds(8000));
  }
}

// One worker: its own service object and its own claims, converting reports until none is
// left. A report claimed elsewhere is put aside and looked at again after the others (or,
// with the caller's HeldClaims, skipped at once); one found converted after claiming was
// finished by another converter. The claims' holder is set up with the first report, and
// again with the next one after it could not be, or after its session was lost: a store
// that cannot be reached (locked, a server restarting) fails the report at hand, not the
// batch. A claim lost while its report was under way is noticed before the office step
// and before the write-back: taken again, or the report given up with nothing kept.
void RunWorker(Batch& batch, const std::string& dsn, const std::string& connect_string,
               OfficeTurns& turns) {
  try {
    ConversionService process;
    std::unique_ptr<ReportClaims> claims;
    std::size_t kept = 0;
    bool reconnect = false;  // the last holder's session was lost
    // A report claimed elsewhere: put aside, or skipped, told as held when it has been so
    // for longer than a conversion may take.
    auto claimed_elsewhere = [&](const std::string& name, const Batch::Held* before,
                                 bool stopping) {
      const auto now = Clock::now();
      HeldClaims* across = batch.held_claims();
      const Clock::time_point since = across   ? across->Since(name, now)
                                      : before ? before->since
                                               : now;
      const bool too_long = now - since >= batch.hold_limit();
      if (!across && !too_long && !stopping) {
        batch.PutAside({name, since});
        return;
      }
      if (too_long) {
        batch.TellHeld(name, claims->Where(), !across || across->FirstTold(name));
        batch.Record(name, BatchOutcome::kSkipped, kClaimedTooLong);
        return;
      }
      batch.Record(name, BatchOutcome::kSkipped, kClaimedElsewhere);
    };
    auto convert = [&](const std::string& name, const Batch::Held* before, bool stopping) {
      // Whatever one report does, the batch goes on with the next and counts it as failed.
      service::Outcome result;
      bool elsewhere = false;  // converted by someone else, before or meanwhile
      bool given_up = false;   // its claim lost meanwhile
      bool lost = false;       // and the holder's session with it
      try {
        if (!claims && std::exchange(reconnect, false)) claims = Reconnect(batch, connect_string);
        if (!claims) claims = std::make_unique<ReportClaims>(connect_string);
        if (!claims->TryClaim(name)) {
          claimed_elsewhere(name, before, stopping);
          return;
        }
        if (HeldClaims* across = batch.held_claims()) across->Forget(name);
        if (claims->IsConverted(name)) {
          claims->Release(name);
          batch.Record(name, batch.pending() ? BatchOutcome::kSkipped : BatchOutcome::kAlready, "");
          return;
        }
        if (!batch.StillDue(name)) {
          claims->Release(name);
          batch.Record(name, BatchOutcome::kSkipped, kNoLongerDue);
          return;
        }
        const auto still_claimed = [&] {
          switch (claims->Confirm(name)) {
            case ReportClaims::Check::kHeld:
              return true;
            case ReportClaims::Check::kConverted:
              elsewhere = true;
              return false;
            case ReportClaims::Check::kLost:
              break;
          }
          lost = true;
          return false;
        };
        result = process.Convert(dsn, name, &elsewhere, &turns, still_claimed, &given_up);
      } catch (...) {
        const Error e = ErrorOfCurrentException();
        if (claims && claims->SessionLost()) {
          // The claims' session ended (a server restarting): nothing of the report was done,
          // and the next report is claimed on a new session once the store answers.
          claims.reset();
          kept = 0;
          reconnect = true;
          batch.Record(name, BatchOutcome::kSkipped,
                       "the store's claims session was lost (" + e.description() +
                           "); it is left for the next conversion");
          return;
        }
        result =
            service::Outcome::Of(service::MessageKey::kCallFailed, e.description(), e.number());
      }
      if (given_up) {
        if (lost) {
          // Its session went with every claim it held: a new one for the next report.
          claims.reset();
          kept = 0;
          reconnect = true;
          batch.Record(name, BatchOutcome::kSkipped,
                       "its claim was lost with the store's session; nothing of its conversion "
                       "was kept, and it is left for the next one");
        } else {
          if (claims) ReleaseQuietly(*claims, name);
          batch.Record(name, batch.pending() ? BatchOutcome::kSkipped : BatchOutcome::kAlready, "");
        }
        return;
      }
      if (claims && (result.ok() || ++kept > kKeptFailedClaims)) {
        ReleaseQuietly(*claims, name);
      }
      // The observer is told the failure in the language of the report's description, and a
      // converted report's warning (its page of before left in place) as it came.
      batch.Record(name,
                   !result.ok() ? BatchOutcome::kFailed
                   : elsewhere  ? BatchOutcome::kAlready
                                : BatchOutcome::kConverted,
                   result.ok() ? result.detail
                               : NamingTheReport(result.Localize(process.LanguageID()), name),
                   result);
    };
    std::size_t index = 0;
    while (batch.Next(index)) convert(batch.Report(index), nullptr, false);
    Batch::Held held;
    bool stopping = false;
    while (batch.NextHeld(held, stopping)) convert(held.name, &held, stopping);
  } catch (...) {
    batch.Stop(std::current_exception());
  }
}

}  // namespace

std::chrono::steady_clock::time_point HeldClaims::Since(const std::string& name,
                                                        std::chrono::steady_clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_.try_emplace(name, Entry{now, false}).first->second.since;
}

bool HeldClaims::FirstTold(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& entry = held_[name];
  return !std::exchange(entry.told, true);
}

void HeldClaims::Forget(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_.erase(name);
}

void HeldClaims::KeepOnly(const std::vector<std::string>& names) {
  const std::set<std::string> kept(names.begin(), names.end());
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = held_.begin(); it != held_.end();) {
    it = kept.count(it->first) != 0 ? std::next(it) : held_.erase(it);
  }
}

BatchSummary ConvertBatch(const std::string& dsn, const std::vector<std::string>* names,
                          const BatchOptions& options) {
  const std::string connect_string = store::ConnectStringOf(dsn);
  // A description that no report could be converted with is refused before any office
  // starts or the store is asked anything.
  RequireConversionDescription(dsn);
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
  if (options.held_claims) options.held_claims->KeepOnly(work);
  Batch batch(std::move(work), names == nullptr, options,
              office::PoolSettings::Read().step_timeout);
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

void SweepLeftovers() noexcept {
  try {
    ConversionService().SweepLeftovers();
    offices::SweepLeftovers();
  } catch (...) {
    // A sweep never fails its caller.
  }
}

}  // namespace velmora
