/*
 * Fits output to the journal: a descriptor is matched by device and inode with the pair in the
 * environment, a line's opening words choose its priority, and a text of several lines is folded
 * into one.
 */
#include "journal.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace velmora::cli {

bool IsJournalStream(int fd) {
  const char* value = std::getenv("JOURNAL_STREAM");
  if (!value || !*value) return false;
  char* end = nullptr;
  const unsigned long long device = std::strtoull(value, &end, 10);
  if (end == value || *end != ':') return false;
  const char* inode_text = end + 1;
  const unsigned long long inode = std::strtoull(inode_text, &end, 10);
  // Both numbers need digits and the second must end the text: "8:1234" passes, while "8:" and
  // "8:1234x" are refused.
  if (end == inode_text || *end != '\0') return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

const char* PriorityPrefixOf(std::string_view line) {
  if (line.starts_with("failed: ") || line.starts_with("velmora: error") ||
      line.starts_with("velmora: database error")) {
    return "<3>";
  }
  if (line.starts_with("velmora: warning")) return "<4>";
  return "<6>";
}

std::string OneLine(const std::string& text) {
  std::string line;
  line.reserve(text.size());
  bool in_break = false;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      in_break = true;
      continue;
    }
    // A break becomes a space only once a further character comes, so "a \r\n\n b" gives "a b" and
    // breaks at either end leave nothing.
    if (in_break) {
      if (c == ' ' || c == '\t') continue;
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
      if (!line.empty()) line += ' ';
      in_break = false;
    }
    line += c;
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

}  // namespace velmora::cli
