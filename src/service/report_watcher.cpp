#include "service/report_watcher.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/pool_settings.h"
#include "platform/text.h"
#include "store/connect_string.h"
#include "store/report_claims.h"
#include "store/report_failures.h"
#include "store/report_states.h"

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kFirstFailureWait{30};
constexpr std::chrono::seconds kLongestFailureWait{3600};
constexpr std::chrono::seconds kLongestStoreWait{60};

// Waits for d, or less once stopping answers true, or once arrived (when given, asked every
// quick; not when zero) answers true.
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

// The watch's state between rounds and the rules that decide what a round converts.
class ReportWatcher {
 public:
  ReportWatcher(std::string connect_string, const WatchOptions& options)
      : connect_string_(std::move(connect_string)),
        options_(options),
        interval_(std::chrono::duration_cast<Clock::duration>(options.interval)),
        hold_limit_(office::PoolSettings::Read().step_timeout) {}

  // Of the reports still to convert, those due now. Held reports whose look is due are
  // looked at here: claimed and let go at once on the watch's own claims session.
  // Throws velmora::Error when the store cannot be read.
  std::vector<std::string> Due(const std::vector<store::UnconvertedReport>& reports) {
    const auto now = Clock::now();
    if (!shared_) shared_ = store::MakeFailureTable(connect_string_);
    if (shared_) {
      // The store's schedule is every watcher's: what others recorded, and retries asked for.
      failures_.clear();
      for (store::ReportFailure& f : store::ReportFailures(connect_string_)) {
        std::string name = f.name;
        failures_.emplace(std::move(name), std::move(f));
      }
    }
    std::set<std::string> listed;
    std::vector<std::string> due;
    const std::int64_t clock = store::FailureClock();
    for (const store::UnconvertedReport& r : reports) {
      const std::string name = TrimCopy(r.name);
      listed.insert(name);
      if (!FailureOver(name, clock, true)) continue;
      if (!HeldLetGo(r.name, now)) continue;
      due.push_back(r.name);
    }
    // Reports no longer to convert (converted elsewhere, removed) are forgotten.
    for (auto it = failures_.begin(); it != failures_.end();) {
      if (listed.count(it->first) != 0) {
        ++it;
        continue;
      }
      if (shared_) {
        try {
          // Converted by a run that keeps no failures (convert), or removed: its row goes.
          store::ForgetFailure(connect_string_, it->first);
        } catch (...) {
          // Asked again at the next round.
        }
      }
      it = failures_.erase(it);
    }
    std::erase_if(held_, [&](const auto& h) { return listed.count(TrimCopy(h.first)) == 0; });
    return due;
  }

  // Whether some report of the list is due, without looking at held ones (the quick look
  // between two rounds: held reports wait for the next round).
  bool AnyDue(const std::vector<store::UnconvertedReport>& reports) const {
    const std::int64_t clock = store::FailureClock();
    for (const store::UnconvertedReport& r : reports) {
      if (held_.count(r.name) != 0) continue;
      if (FailureOver(TrimCopy(r.name), clock, false)) return true;
    }
    return false;
  }

  // What the batch's observer is told first: the watch's own notes of each ending.
  // false when the ending is not to be told (a held report told before).
  bool Ended(const std::string& name, BatchOutcome outcome, const std::string& message,
             const service::Outcome& result) {
    if (outcome == BatchOutcome::kSkipped &&
        (message == kClaimedElsewhere || message == kClaimedTooLong)) {
      auto [it, first] = held_.try_emplace(name);
      if (first) it->second.since = Clock::now();
      it->second.next_look = Clock::now() + interval_;
      if (!std::exchange(it->second.told_skipped, true)) return true;
      ++untold_skips_;
      return false;
    }
    if (outcome == BatchOutcome::kSkipped && message == kNoLongerDue) {
      // Another watcher's try made it wait: its schedule is read at the next round.
      ++untold_skips_;
      return false;
    }
    held_.erase(name);
    if (outcome == BatchOutcome::kSkipped) return true;
    const std::string key = TrimCopy(name);
    std::lock_guard<std::mutex> lock(mutex_);
    if (outcome != BatchOutcome::kFailed) {
      if (failures_.erase(key) != 0 && shared_) {
        try {
          store::ForgetFailure(connect_string_, key);
        } catch (...) {
          // Left for the next conversion of the report to remove.
        }
      }
      return true;
    }
    store::ReportFailure failure;
    const auto before = failures_.find(key);
    if (before != failures_.end()) failure.attempts = before->second.attempts;
    const service::Cause cause = result.cause();
    failure.name = key;
    failure.cause =
        service::CauseName(cause == service::Cause::kNone ? service::Cause::kInternal : cause);
    failure.key = service::KeyName(result.key);
    failure.message = result.Localize("ENG");
    failure.last_try = store::FailureClock();
    failure.host = store::ThisHost();
    std::chrono::seconds wait = kFirstFailureWait;
    if (cause == service::Cause::kDocument) {
      // Only the document's failures count against the report, and lengthen its wait.
      ++failure.attempts;
      for (int i = 1; i < failure.attempts && wait < kLongestFailureWait; ++i) wait *= 2;
      wait = std::min(wait, kLongestFailureWait);
    } else if (cause == service::Cause::kConflict) {
      wait = std::chrono::seconds(0);  // something came in between: tried again at once
    }
    failure.next_try = failure.last_try + wait.count();
    try {
      failure.digest = store::DocumentDigest(connect_string_, key);
    } catch (...) {
      failure.digest.clear();  // not known: a change is found by the wait only
    }
    if (shared_) {
      try {
        store::RecordFailure(connect_string_, failure);
      } catch (...) {
        // Kept here until the store takes it again.
      }
    }
    failures_[key] = std::move(failure);
    return true;
  }

  // Whether a report claimed by the batch is still to be converted now: another watcher may
  // have tried it (and failed) since this round's look. Called from the batch's threads.
  bool StillDue(const std::string& name) {
    if (!shared_) return true;
    const std::string key = TrimCopy(name);
    std::optional<store::ReportFailure> seen;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto known = failures_.find(key);
      if (known != failures_.end()) seen = known->second;
    }
    try {
      store::ReportFailure now;
      if (!store::FailureOf(connect_string_, key, now)) return true;
      // The row as the round saw it: nobody tried since (times are in seconds: the other
      // fields tell a try of the same second).
      const bool unchanged = seen && now.last_try == seen->last_try &&
                             now.next_try == seen->next_try && now.attempts == seen->attempts &&
                             now.digest == seen->digest && now.host == seen->host;
      return unchanged || store::FailureClock() >= now.next_try;
    } catch (...) {
      return true;  // the conversion tells what is wrong
    }
  }

  HeldClaims& held_claims() { return held_claims_; }
  // How many reports were told as held too long since the last call.
  int TakeToldHeld() { return std::exchange(told_held_, 0); }
  // How many skips were not told (a held report skipped again) since the last call: a
  // report is counted skipped as often as it is told so.
  int TakeUntoldSkips() { return std::exchange(untold_skips_, 0); }

 private:
  // A report that another converter holds: since when, when it is looked at next, and
  // whether its skip was told.
  struct Held {
    Clock::time_point since;
    Clock::time_point next_look;
    bool told_skipped = false;
    bool told_held = false;
  };

  // Whether a report that failed is due again: its next try has come, or (when asked, as
  // the round's look does; the quick look does not read documents) its document is no
  // longer the one that failed.
  bool FailureOver(const std::string& name, std::int64_t clock, bool read_document) const {
    const auto failed = failures_.find(name);
    if (failed == failures_.end() || clock >= failed->second.next_try) return true;
    if (!read_document) return false;
    try {
      return store::DocumentDigest(connect_string_, name) != failed->second.digest;
    } catch (...) {
      return true;  // the batch tells what is wrong
    }
  }

  // Whether the report is not held elsewhere (as far as the watch knows), or its holder let
  // it go: looked at when its look is due, else still held.
  bool HeldLetGo(const std::string& name, Clock::time_point now) {
    const auto it = held_.find(name);
    if (it == held_.end()) return true;
    Held& held = it->second;
    if (now < held.next_look) return false;
    held.next_look = now + interval_;
    try {
      if (!probe_) probe_ = std::make_unique<ReportClaims>(connect_string_);
      if (probe_->TryClaim(name)) {
        probe_->Release(name);
        return true;  // the batch claims it now; the entry stays until it ends
      }
    } catch (...) {
      // The claims session was lost or cannot be had: the batch finds out.
      probe_.reset();
      return true;
    }
    if (!held.told_held && now - held.since >= hold_limit_) {
      held.told_held = true;
      ++told_held_;
      if (options_.observer) options_.observer->Held(name, probe_->Where(), hold_limit_);
    }
    return false;
  }

  std::string connect_string_;
  const WatchOptions& options_;
  Clock::duration interval_;
  std::chrono::seconds hold_limit_;
  // The reports that failed, by trimmed name: the store's rows when it keeps them (shared_),
  // else the watch's own.
  std::map<std::string, store::ReportFailure> failures_;
  std::mutex mutex_;  // failures_, while a batch runs
  bool shared_ = false;
  std::map<std::string, Held> held_;
  std::unique_ptr<ReportClaims> probe_;  // the claims session that looks at held ones
  HeldClaims held_claims_;
  int told_held_ = 0;
  int untold_skips_ = 0;
};

// The batch's observer: the watch's notes first, then the caller's.
class RoundObserver final : public BatchObserver {
 public:
  RoundObserver(ReportWatcher& watcher, WatchObserver* caller)
      : watcher_(watcher), caller_(caller) {}
  void Taking(std::size_t done, std::size_t total, const std::string& name) override {
    if (caller_) caller_->Taking(done, total, name);
  }
  void Held(const std::string& name, const std::string& where,
            std::chrono::seconds limit) override {
    if (caller_) caller_->Held(name, where, limit);
  }
  void EndedWith(const std::string& name, BatchOutcome outcome, const std::string& message,
                 const service::Outcome& result, std::size_t done, std::size_t total) override {
    if (watcher_.Ended(name, outcome, message, result) && caller_) {
      caller_->EndedWith(name, outcome, message, result, done, total);
    }
  }

 private:
  ReportWatcher& watcher_;
  WatchObserver* caller_;
};

}  // namespace

BatchSummary WatchReports(const std::string& dsn, const WatchOptions& options) {
  const std::function<bool()> stopping = [&options] { return options.stop && options.stop(); };
  const std::string connect_string = store::ConnectStringOf(dsn);
  WatchObserver* observer = options.observer;
  ReportWatcher watcher(connect_string, options);
  BatchSummary total;
  std::chrono::seconds store_wait{1};
  bool store_failing = false;
  bool watching = false;
  // Between two looks, a store that answers cheaply is asked more often whether a report
  // has come that is to be converted now.
  std::chrono::milliseconds quick{0};
  bool quick_known = false;
  const auto arrived = [&] {
    try {
      return watcher.AnyDue(store::UnconvertedReports(connect_string));
    } catch (...) {
      return true;  // the next look tells what is wrong
    }
  };
  while (!stopping()) {
    // What runs killed beside this one leave goes while it watches, not only at its start.
    SweepLeftovers();
    BatchSummary round;
    try {
      if (!quick_known) {
        quick = store::QuickLookInterval(connect_string);
        quick_known = true;
      }
      const std::vector<store::UnconvertedReport> waiting =
          store::UnconvertedReports(connect_string);
      std::vector<std::string> names = watcher.Due(waiting);
      if (!watching) {
        watching = true;
        if (observer) observer->Watching();
      }
      if (observer) observer->Looked(waiting);
      if (!names.empty()) {
        RoundObserver round_observer(watcher, observer);
        BatchOptions batch;
        batch.jobs = options.jobs;
        batch.observer = &round_observer;
        batch.held_claims = &watcher.held_claims();
        batch.still_due = [&watcher](const std::string& name) { return watcher.StillDue(name); };
        batch.stop = stopping;
        round = ConvertBatch(dsn, &names, batch);
      }
      round.held += watcher.TakeToldHeld();
      round.skipped -= watcher.TakeUntoldSkips();
      total += round;
      if (store_failing) {
        store_failing = false;
        if (observer) observer->StoreAnswers();
      }
      store_wait = std::chrono::seconds(1);
    } catch (...) {
      // The store went away (a lost connection, a server restarting): asked again later.
      const Error e = ErrorOfCurrentException();
      store_failing = true;
      if (observer) observer->StoreFailing(e, store_wait);
      WaitFor(store_wait, stopping);
      store_wait = std::min(store_wait * 2, kLongestStoreWait);
      continue;
    }
    if (observer) observer->RoundEnded(round, total);
    WaitFor(options.interval, stopping, arrived, quick);
  }
  return total;
}

}  // namespace velmora
