// Lines written for the systemd journal: when a standard stream of the command is the
// journal's (systemd names the stream's device and inode in JOURNAL_STREAM), each line
// begins with its priority as sd-daemon(3) spells it, so that failures and warnings are
// told apart from the events in the journal; and one event is one line, whatever a driver's
// message holds.
#pragma once

#include <string>
#include <string_view>

namespace velmora::cli {

// Whether the descriptor fd is the stream that JOURNAL_STREAM ("DEVICE:INODE", decimal)
// names. false when the variable is unset or malformed, or fd cannot be looked at.
bool IsJournalStream(int fd);

// The priority prefix of a line the command writes: "<3>" for a failure or an error
// ("failed: ...", "velmora: error..."), "<4>" for a warning ("velmora: warning: ..."),
// "<6>" for any other event.
const char* PriorityPrefixOf(std::string_view line);

// text with every line break (and the blanks around it) made one space, and blanks at its
// end taken off: a driver's message of several lines as one line of an event.
std::string OneLine(const std::string& text);

}  // namespace velmora::cli
