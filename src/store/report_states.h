// The reports of a store with their states, read without their documents: what a batch
// needs to choose the reports it converts.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::store {

struct ReportState {
  std::string name;
  bool converted = false;  // the first row of the name has FChecked "1" (trimmed)
};

// A report that some row of t_RPT_EISDOC holds unconverted (FChecked not 1), with the size
// of that row's document in bytes (0 when it has none).
struct UnconvertedReport {
  std::string name;
  std::int64_t size = 0;
};

// The reports still to convert, each name once, ordered by name, read through the index on
// FChecked and without their documents. Throws velmora::Error when the store cannot be read.
std::vector<UnconvertedReport> UnconvertedReports(const std::string& connect_string);

// How often a watcher asks the store for the reports still to convert between two looks of
// its own interval, so that an upload waits for no interval: a database server answers the
// indexed question over a pooled connection in about a millisecond (PostgreSQL: every
// 100 ms); a database file is looked at every interval only (zero). Throws velmora::Error
// when the store cannot be reached.
std::chrono::milliseconds QuickLookInterval(const std::string& connect_string);

// Every report name of t_RPT_EISDOC once (several rows may share one; the first row read
// gives its state), ordered by name. Throws velmora::Error when the store cannot be read.
std::vector<ReportState> ReportStates(const std::string& connect_string);

}  // namespace velmora::store
