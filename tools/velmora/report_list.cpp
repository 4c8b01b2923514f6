/*
 * Writes stored reports as a tab-separated table or a JSON array, in the order of the vector. Both
 * formats take the state from one rule and differ in how they escape text.
 */
#include "report_list.h"

#include <cstdint>

#include "json_text.h"

namespace velmora::cli {

namespace {

// converted is tested first, so a converted report that still has a cause is not listed as failed.
const char* StateOf(const StoredReport& report) {
  if (report.converted) return "converted";
  return report.cause.empty() ? "unconverted" : "failed";
}

std::string TsvField(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      // Escaped as well, so that a reader can tell a real tab from a backslash followed by the
      // letter t.
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

void WriteReportsTsv(std::ostream& out, const std::vector<StoredReport>& reports) {
  out << "name\ttype\tsize\tstate\tpage\tcause\treason\n";
  for (const StoredReport& r : reports) {
    out << TsvField(r.name) << '\t' << TsvField(r.type) << '\t' << r.size << '\t' << StateOf(r)
        << '\t' << TsvField(r.page) << '\t' << TsvField(r.cause) << '\t' << TsvField(r.reason)
        << '\n';
  }
}

void WriteReportsJson(std::ostream& out, const std::vector<StoredReport>& reports) {
  out << '[';
  const char* separator = "";
  for (const StoredReport& r : reports) {
    out << separator << "\n  {\"name\": " << JsonQuoted(r.name)
        << ", \"type\": " << JsonQuoted(r.type) << ", \"size\": " << r.size << ", \"state\": \""
        << StateOf(r) << "\", \"page\": " << JsonQuoted(r.page);
    // Depends on the cause alone, not on the state written above.
    if (!r.cause.empty()) {
      out << ", \"cause\": " << JsonQuoted(r.cause) << ", \"reason\": " << JsonQuoted(r.reason);
    }
    out << '}';
    separator = ",";
  }
  // An empty list gives "[]" on one line; otherwise the bracket closes on its own line.
  out << (reports.empty() ? "]\n" : "\n]\n");
}

}  // namespace velmora::cli
