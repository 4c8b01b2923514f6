// The list of reports that `store list` prints, in the formats a script can read back
// whatever the names hold.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "store.h"

namespace velmora::cli {

// A header line "name\ttype\tsize\tstate\tpage\tcause\treason", then one line per report with
// its fields separated by tabs (state "converted", "unconverted" or "failed"; cause and reason
// those of a failed report, else empty); a tab, line feed or backslash inside a field is
// written "\t", "\n" or "\\" (a carriage return "\r"), so that each report is one line of
// seven fields.
void WriteReportsTsv(std::ostream& out, const std::vector<StoredReport>& reports);

// A JSON array of one object per report with the keys "name", "type", "size" (a number),
// "state" ("converted", "unconverted" or "failed") and "page", with "cause" and "reason"
// for a failed report, and a line break at the end. Bytes that
// are not UTF-8 in a text become U+FFFD.
void WriteReportsJson(std::ostream& out, const std::vector<StoredReport>& reports);

}  // namespace velmora::cli
