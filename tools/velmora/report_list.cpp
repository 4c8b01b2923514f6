#include "report_list.h"

#include <cstdint>
#include <cstdio>

#include "utf8.h"

namespace velmora::cli {

namespace {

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
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The length of the UTF-8 sequence that starts text[i], or 0 when none does.
std::size_t Utf8Length(const std::string& text, std::size_t i) {
  char32_t c;
  return DecodeUtf8(text, i, c);
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t length = Utf8Length(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(text, i, length);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
    i += length;
  }
  return out + "\"";
}

}  // namespace

std::string JsonText(const std::string& text) {
  return JsonString(text);
}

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
    out << separator << "\n  {\"name\": " << JsonString(r.name)
        << ", \"type\": " << JsonString(r.type) << ", \"size\": " << r.size << ", \"state\": \""
        << StateOf(r) << "\", \"page\": " << JsonString(r.page);
    if (!r.cause.empty()) {
      out << ", \"cause\": " << JsonString(r.cause) << ", \"reason\": " << JsonString(r.reason);
    }
    out << '}';
    separator = ",";
  }
  out << (reports.empty() ? "]\n" : "\n]\n");
}

}  // namespace velmora::cli
