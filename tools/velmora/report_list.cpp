/*
 * Writes a list of stored reports either as tab-separated lines or as a JSON array, in the order
 * given. Both writers take the state word from one helper and pass the text fields through the
 * escaper of their format, while the size goes out as a plain number. The JSON escaper steps
 * through the text by UTF-8 sequence, so that it can replace bytes that form none.
 */
#include "report_list.h"

#include <cstdint>
#include <cstdio>

namespace velmora::cli {

namespace {

const char* StateOf(const StoredReport& report) {
  return report.converted ? "converted" : "unconverted";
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
      // Doubling the backslash keeps a name that holds a backslash and a 't' distinct from one
      // that holds a real tab.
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
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  std::uint32_t min = 0;
  std::uint32_t code = 0;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, min = 0x80, code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, min = 0x800, code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  // Checked before the loop, so that a sequence cut off by the end of the text is not read past
  // it.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // The bit patterns alone are not enough: C0 AF decodes to 0x2F, below the 0x80 minimum for two
  // bytes, and is refused as overlong. Surrogates and codes above 0x10FFFF are refused too. E2 82
  // AC gives 0x20AC and passes with length 3.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t length = Utf8Length(text, i);
    if (length == 0) {
      // These three bytes are U+FFFD in UTF-8. Only one input byte is skipped, so a valid
      // character right after a bad byte is still found; a cut-off E2 82 gives two replacements.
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

void WriteReportsTsv(std::ostream& out, const std::vector<StoredReport>& reports) {
  out << "name\ttype\tsize\tstate\tpage\n";
  for (const StoredReport& r : reports) {
    out << TsvField(r.name) << '\t' << TsvField(r.type) << '\t' << r.size << '\t' << StateOf(r)
        << '\t' << TsvField(r.page) << '\n';
  }
}

void WriteReportsJson(std::ostream& out, const std::vector<StoredReport>& reports) {
  out << '[';
  const char* separator = "";
  for (const StoredReport& r : reports) {
    out << separator << "\n  {\"name\": " << JsonString(r.name)
        << ", \"type\": " << JsonString(r.type) << ", \"size\": " << r.size << ", \"state\": \""
        << StateOf(r) << "\", \"page\": " << JsonString(r.page) << '}';
    separator = ",";
  }
  // An empty list comes out as [] on one line; otherwise the bracket closes on its own line after
  // the last object.
  out << (reports.empty() ? "]\n" : "\n]\n");
}

}  // namespace velmora::cli
