// The conversion of many reports of one store at once, for every caller: the command, the
// C interface and C++ callers of the library.
//
// Each report is claimed before it is converted (store/report_claims.h), so that batches
// running at the same time, in threads, processes or hosts, never convert one report twice.
// A batch converts up to jobs reports in offices at once, on two workers for each (each its
// own service object on its own thread): while one has its report in an office, the other
// reads and stages its next one.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "service/outcome.h"

namespace velmora {

// What became of one report in a batch.
enum class BatchOutcome {
  kConverted,  // converted by this batch
  kAlready,    // converted by another converter: named and found so, or finished meanwhile
  kFailed,     // its message says why; the batch went on with the next report
  kSkipped,    // claimed by another converter, or (unconverted reports) found converted, or
               // its claim lost with the store's session and given up with nothing kept
};

// The messages of a report skipped because another converter holds its claim: for a while,
// and for longer than a conversion may take (OfficeTimeout).
inline constexpr const char* kClaimedElsewhere = "being converted elsewhere";
inline constexpr const char* kClaimedTooLong =
    "claimed elsewhere for longer than a conversion may take";

// What one batch did; it counts only its own work.
struct BatchSummary {
  int converted = 0;
  int already = 0;
  int failed = 0;
  int skipped = 0;
  // Of the skipped: claimed elsewhere for longer than a conversion may take (OfficeTimeout).
  int held = 0;

  // The counts of two batches together (a watch's rounds).
  BatchSummary& operator+=(const BatchSummary& other) {
    converted += other.converted;
    already += other.already;
    failed += other.failed;
    skipped += other.skipped;
    held += other.held;
    return *this;
  }
};

// What a caller learns while the batch runs. Called from the batch's threads, one call at
// a time, outside the batch's own lock; a call must not throw. A worker that tells the
// observer something waits for the call to return: an observer that writes to an output
// that may block (a pipe that is read slowly, or not at all) queues what it writes instead,
// so that it never holds the workers up.
class BatchObserver {
 public:
  virtual ~BatchObserver() = default;
  // A worker takes the report name; done reports have ended before it, of total.
  virtual void Taking(std::size_t /*done*/, std::size_t /*total*/, const std::string& /*name*/) {}
  // The report name has ended so; message is the failure's message, the reason it was
  // skipped, or a converted report's warning (the page it had before could not be removed);
  // "" otherwise. done reports have ended now, of total.
  virtual void Ended(const std::string& /*name*/, BatchOutcome /*outcome*/,
                     const std::string& /*message*/, std::size_t /*done*/, std::size_t /*total*/) {}
  // As Ended, with the outcome of the report's steps (a failure's number, key and cause;
  // success for the others). Ended by default.
  virtual void EndedWith(const std::string& name, BatchOutcome outcome, const std::string& message,
                         const service::Outcome& /*result*/, std::size_t done, std::size_t total) {
    Ended(name, outcome, message, done, total);
  }
  // The claim of the report name has been held elsewhere for longer than a conversion may
  // take (limit, OfficeTimeout): no converter holds it, but something that holds the claims
  // of the store where (its SQLite file, its PostgreSQL database). Told once per report (a
  // caller's HeldClaims keeps that across batches), before the report ends as skipped.
  virtual void Held(const std::string& /*name*/, const std::string& /*where*/,
                    std::chrono::seconds /*limit*/) {}
};

// Reports found claimed elsewhere, kept by a caller across batches (a watch's rounds), so
// that each is told once when it stays held. Safe to use from several threads.
class HeldClaims {
 public:
  // When name was first found held, now if it is not known yet.
  std::chrono::steady_clock::time_point Since(const std::string& name,
                                              std::chrono::steady_clock::time_point now);
  // true the first time it is asked for name since name was first found held.
  bool FirstTold(const std::string& name);
  // name is no longer held (claimed, or no longer asked for).
  void Forget(const std::string& name);
  // Forgets every report but names (those a batch is to convert; a report converted by
  // another converter meanwhile is not among them).
  void KeepOnly(const std::vector<std::string>& names);

 private:
  struct Entry {
    std::chrono::steady_clock::time_point since;
    bool told = false;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> held_;
};

struct BatchOptions {
  // Reports in offices at once; 0 or less: the installation's "OfficeInstances". At most as
  // many as a pool may have offices (office::kMaxInstances, 64): more are taken as that.
  int jobs = 0;
  // Told of each report as it goes (may be null).
  BatchObserver* observer = nullptr;
  // Asked before each report is taken: once it answers true, no further report is taken,
  // and those under way end as usual (may be empty).
  std::function<bool()> stop;
  // Null: a report found claimed elsewhere is looked at again after the others, until it is
  // claimed or has been held for longer than a conversion may take (OfficeTimeout; then
  // skipped and told as held). Given: such a report is skipped at once, and told as held once
  // it has been found held, batch after batch, for that long.
  HeldClaims* held_claims = nullptr;
  // Asked, from the batch's threads, once a report is claimed: false when it is no longer to
  // be converted now (another converter failed with it meanwhile, and its retry waits). It is
  // then let go and ends skipped with the message kNoLongerDue (may be empty).
  std::function<bool(const std::string&)> still_due;
};

// The message of a report let go because it is no longer due (BatchOptions::still_due).
inline constexpr const char* kNoLongerDue = "tried meanwhile by another converter; it waits";

// Converts the reports names of the store that the connection description dsn names, or
// every report that is unconverted when the batch starts when names is null. Each report's
// failure is counted in the summary and told to the observer, never thrown; throws
// velmora::Error only when the batch cannot be made (the reports cannot be listed, say; or
// the system has no thread for one of its workers, error 7, before any report is taken),
// and before anything starts when no report could be converted with dsn: no connection
// string (5, as store::ConnectStringOf), or a fault of RequireConversionDescription (a key
// twice: 457; a "{" in the connection string, no "Language": 5; the description names the
// key).
BatchSummary ConvertBatch(const std::string& dsn, const std::vector<std::string>* names,
                          const BatchOptions& options = {});

// Sweeps what ended processes left in the installation's folders and the temporary folder
// (service/leftovers.h), and the profile roots of their offices once this process has
// offices of its own (offices::SweepLeftovers), each when its sweep is due: once at first,
// then whenever the setting "SweepInterval" has passed since. Conversions sweep so too; a
// long-running caller (the watch) calls it between its rounds, so that it sweeps also while
// nothing comes to be converted. Never throws.
void SweepLeftovers() noexcept;

}  // namespace velmora
