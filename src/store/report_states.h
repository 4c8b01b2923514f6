// The reports of a store with their states, read without their documents: what a batch
// needs to choose the reports it converts.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::odbc {
class Connection;
}

namespace velmora::store {

// When a report counts as converted, one rule for every part that asks (the reports still
// to convert, a batch's states, a claim's look after claiming, the write-back's look at what
// became of a report): several rows may share a name, and the name is converted once some
// row of it has FChecked 1. A conversion records its page in the rows that hold the document
// it read, so one conversion makes a name converted whatever its other rows hold, and a name
// with converted and unconverted rows is never taken up again round after round.
//
// The rule as an SQL condition on a row of t_RPT_EISDOC.
inline constexpr const char* kConvertedRow = "FChecked = 1";

// Whether the report name (trimmed) is converted by that rule, asked on connection. false
// when no row has the name. Throws velmora::Error when the store cannot be asked.
bool IsConverted(const std::shared_ptr<odbc::Connection>& connection, const std::string& name);

struct ReportState {
  std::string name;
  bool converted = false;  // some row of the name is converted (kConvertedRow)
};

// A report still to convert: no row of its name is converted (kConvertedRow), with the size
// in bytes of the document of one of its rows (0 when it has none).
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

// Every report name of t_RPT_EISDOC once (several rows may share one; converted by the rule
// above), ordered by name. Throws velmora::Error when the store cannot be read.
std::vector<ReportState> ReportStates(const std::string& connect_string);

}  // namespace velmora::store
