// The conversion of many reports of one store at once, for every caller: the command, the
// C interface and C++ callers of the library.
//
// Each report is claimed before it is converted (store/report_claims.h), so that batches
// running at the same time, in threads, processes or hosts, never convert one report twice.
// A batch converts up to jobs reports in offices at once, on two workers for each (each its
// own service object on its own thread): while one has its report in an office, the other
// reads and stages its next one.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace velmora {

// What became of one report in a batch.
enum class BatchOutcome {
  kConverted,  // converted by this batch
  kAlready,    // converted by another converter: named and found so, or finished meanwhile
  kFailed,     // its message says why; the batch went on with the next report
  kSkipped,    // claimed by another converter, or (unconverted reports) found converted
};

// What one batch did; it counts only its own work.
struct BatchSummary {
  int converted = 0;
  int already = 0;
  int failed = 0;
  int skipped = 0;

  // The counts of two batches together (a watch's rounds).
  BatchSummary& operator+=(const BatchSummary& other) {
    converted += other.converted;
    already += other.already;
    failed += other.failed;
    skipped += other.skipped;
    return *this;
  }
};

// What a caller learns while the batch runs. Called from the batch's threads, one call at
// a time; a call must not throw.
class BatchObserver {
 public:
  virtual ~BatchObserver() = default;
  // A worker takes the report name; done reports have ended before it, of total.
  virtual void Taking(std::size_t /*done*/, std::size_t /*total*/, const std::string& /*name*/) {}
  // The report name has ended so; message is the failure's message or the reason it was
  // skipped ("" otherwise). done reports have ended now, of total.
  virtual void Ended(const std::string& /*name*/, BatchOutcome /*outcome*/,
                     const std::string& /*message*/, std::size_t /*done*/, std::size_t /*total*/) {}
};

struct BatchOptions {
  // Reports in offices at once; 0 or less: the installation's "OfficeInstances".
  int jobs = 0;
  // Told of each report as it goes (may be null).
  BatchObserver* observer = nullptr;
  // Asked before each report is taken: once it answers true, no further report is taken,
  // and those under way end as usual (may be empty).
  std::function<bool()> stop;
};

// Converts the reports names of the store that the connection description dsn names, or
// every report that is unconverted when the batch starts when names is null. Each report's
// failure is counted in the summary and told to the observer, never thrown; throws
// velmora::Error only when the batch cannot be made (the reports cannot be listed, say),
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
