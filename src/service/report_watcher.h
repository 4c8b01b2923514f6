// The watch of a store, for every caller (the command, the C interface, C++ callers): every
// report still to convert is converted, then each one as it is uploaded, round after round,
// until the caller asks it to stop. Its policy lives here: which reports are due in a round,
// how long a failed report waits, how a report that another converter holds is left alone,
// how long a store that cannot be read is waited for.
//
// A round lists the reports still to convert (store/report_states.h) and converts those due
// in one batch (batch_converter.h). A report is due unless
//   - it failed and its wait is not over: the wait starts at 30 s and doubles with each
//     failure of the document up to an hour (a failure of the installation or the store is
//     not counted: 30 s); a document that changed since (any byte) is due at once. The
//     schedule is kept in the store (store/report_failures.h), shared by every watcher and
//     kept across restarts, when the store has the table or lets the watch make it; else
//     each watch keeps its own;
//   - another converter holds its claim: it is left alone until that converter lets it go.
//     Whether it still holds it is looked at no more often than the interval, on a claims
//     session the watch keeps for that (never a batch of its own); the report is told as
//     skipped once, not at each look.
// Between two rounds the watch waits for the interval; a database server, which answers the
// list cheaply, is asked more often whether a report has come that is due (QuickLookInterval).
// A store that cannot be read is asked again after a wait that doubles from 1 s up to 60 s.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "service/batch_converter.h"
#include "store/report_states.h"
#include "velmora/error.h"

namespace velmora {

// What a watch tells its caller besides each report's steps (BatchObserver): called from the
// watch's threads, one call at a time; a call must not throw.
class WatchObserver : public BatchObserver {
 public:
  // The store answered the watch's first look: it is watching now.
  virtual void Watching() {}
  // The store answered a look (every round's, after Watching the first time): waiting holds
  // every report still to convert, due or not.
  virtual void Looked(const std::vector<store::UnconvertedReport>& /*waiting*/) {}
  // The store cannot be read (error); it is asked again after wait.
  virtual void StoreFailing(const Error& /*error*/, std::chrono::seconds /*wait*/) {}
  // The store answers again after it could not be read.
  virtual void StoreAnswers() {}
  // A round has ended (also one that had nothing to convert); total counts every round so far.
  virtual void RoundEnded(const BatchSummary& /*round*/, const BatchSummary& /*total*/) {}
};

struct WatchOptions {
  // Reports in offices at once, as BatchOptions::jobs.
  int jobs = 0;
  // The time between two looks at the store.
  std::chrono::duration<double> interval{2.0};
  // Asked often (every 50 ms at least while waiting, and before each report is taken): once
  // it answers true, no further report is taken, those under way end and the watch returns.
  std::function<bool()> stop;
  // Told of each report and of the store's state (may be null).
  WatchObserver* observer = nullptr;
};

// Watches the store that the connection description dsn names until options.stop answers
// true, and returns what every round did together. A round that cannot be made (the store
// cannot be read, no thread for the workers) is told (StoreFailing) and made again after
// the wait; nothing is thrown but what options.stop throws.
BatchSummary WatchReports(const std::string& dsn, const WatchOptions& options);

}  // namespace velmora
