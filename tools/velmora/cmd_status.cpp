// status [DSN] [--dsn DSN] [--format text|json] [--max-age SECONDS]: how the reports of a
// store stand (waiting, converting now, failed, converted, the age of the oldest waiting)
// and which watchers keep their heartbeat there; exit 0 when all is well, 1 when reports
// wait with no live watcher, the oldest waits too long or the watchers' page folders
// differ, 2 when the store cannot be asked.
#include <algorithm>
#include <ctime>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "demo.h"
#include "json_text.h"
#include "platform/odbc/connection.h"
#include "store/connect_string.h"
#include "store/report_states.h"
#include "store/watchers.h"

namespace velmora::cli {

namespace {

// Takes one look at a store and tells how its reports stand. ReadStatus gathers counts, watcher
// rows and Problem entries in a StoreStatus; WriteText and WriteJson only format it. An entry in
// problems, of either level, makes the JSON say unhealthy and the exit status kExitMessage. The
// reading ends before printing starts, so a store that fails leaves no partial output.
struct Problem {
  bool error = false;  // an error, else a warning
  std::string message;
};

// Waiting and converted are counted from the reports themselves; converting, failed and oldest
// come from the rows of live watchers and keep their starting values when there is none.
struct StoreStatus {
  std::size_t waiting = 0;
  int converting = 0;
  int failed = 0;
  std::size_t converted = 0;
  long long oldest = -1;        // seconds; -1 when none waits or no live watcher can tell
  bool watchers_known = false;  // the store has the watchers' table
  std::vector<store::WatcherRow> watchers;
  std::vector<Problem> problems;
};

// Formats in UTC, whatever the host's time zone: 0 gives 1970-01-01T00:00:00Z, 20 characters and a
// closing null in the 32 byte buffer.
std::string UtcText(long long epoch) {
  const std::time_t t = static_cast<std::time_t>(epoch);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// A negative max_age turns the age check off. Waiting and converted are read by separate calls, so
// a report converted between them can count in both.
StoreStatus ReadStatus(const std::string& connect_string, double max_age) {
  StoreStatus status;
  const std::vector<store::UnconvertedReport> waiting = store::UnconvertedReports(connect_string);
  status.waiting = waiting.size();
  for (const store::ReportState& r : store::ReportStates(connect_string)) {
    if (r.converted) ++status.converted;
  }
  odbc::Connection connection;
  connection.Open(connect_string);
  // When this read fails, watchers stays empty, and waiting reports then lead to the problem that
  // no watcher is live. A failure to open the connection, above, still ends the command.
  try {
    status.watchers = store::ReadWatchers(connection);
    status.watchers_known = true;
  } catch (...) {
    // A store that no watcher has kept a heartbeat in yet (made before the table was).
  }
  std::set<std::string> folder_ids;
  bool live = false;
  for (const store::WatcherRow& w : status.watchers) {
    if (!w.Live()) continue;
    live = true;
    // Converting adds up over the watchers, failed takes the largest figure: live watchers with 1
    // and 2 converting, 3 and 2 failed, give 3 and 3.
    status.converting += w.converting;
    status.failed = std::max(status.failed, w.failed);
    // The age was told at the heartbeat, so the seconds since are added: 40 s told 5 s ago counts
    // as 45. When nothing waits now, the told age is ignored.
    if (w.oldest_waiting >= 0 && status.waiting > 0) {
      status.oldest = std::max<long long>(status.oldest, w.oldest_waiting + (w.now - w.heartbeat));
    }
    if (!w.folder_id.empty()) folder_ids.insert(w.folder_id);
  }
  if (folder_ids.size() > 1) {
    std::string folders;
    std::set<std::string> seen;
    for (const store::WatcherRow& w : status.watchers) {
      // The insert comes last, so a row that is gone or has no folder id takes no key. Path and id
      // form the key together: hosts a and b with /pages and id 1, and c with /pages and id 2,
      // give "a: /pages, c: /pages".
      if (!w.Live() || w.folder_id.empty() || !seen.insert(w.page_folder + w.folder_id).second)
        continue;
      folders += (folders.empty() ? "" : ", ") + w.host + ": " + w.page_folder;
    }
    status.problems.push_back(
        {true, "the watchers of this store write their pages to " +
                   std::to_string(folder_ids.size()) + " different page folders (" + folders +
                   "): give every host the same page folder, on storage every host and the web "
                   "front end see"});
  }
  // Without a live watcher oldest is still -1, so this problem and the next never appear together.
  if (status.waiting > 0 && !live) {
    status.problems.push_back({true, std::to_string(status.waiting) +
                                         (status.waiting == 1 ? " report waits" : " reports wait") +
                                         " and no watcher is live: start velmora watch"});
  }
  // The comparison keeps the fraction and the message drops it: 91 s against 90.5 is told as
  // longer than 90 s.
  if (max_age >= 0 && status.oldest >= 0 && static_cast<double>(status.oldest) > max_age) {
    status.problems.push_back({true, "the oldest waiting report has waited " +
                                         std::to_string(status.oldest) + " s, longer than " +
                                         std::to_string(static_cast<long long>(max_age)) + " s"});
  }
  return status;
}

void WriteText(std::ostream& out, const StoreStatus& s) {
  out << "waiting " << s.waiting << ", converting " << s.converting << ", failed " << s.failed
      << ", converted " << s.converted << "\n";
  out << "oldest waiting: ";
  if (s.waiting == 0) {
    out << "none";
  } else if (s.oldest < 0) {
    out << "unknown (no live watcher)";
  } else {
    out << s.oldest << " s";
  }
  out << "\n";
  if (s.watchers.empty()) out << "watchers: none\n";
  for (const store::WatcherRow& w : s.watchers) {
    out << "watcher " << w.host << " pid " << w.pid << ": " << (w.Live() ? "live" : "gone")
        << ", since " << UtcText(w.since) << ", last heartbeat " << (w.now - w.heartbeat)
        << " s ago, page folder " << w.page_folder << "\n";
  }
  for (const Problem& p : s.problems) {
    out << (p.error ? "error: " : "warning: ") << p.message << "\n";
  }
}

void WriteJson(std::ostream& out, const StoreStatus& s) {
  out << "{\"waiting\": " << s.waiting << ", \"converting\": " << s.converting
      << ", \"failed\": " << s.failed << ", \"converted\": " << s.converted
      << ", \"oldest_waiting\": ";
  // Null also stands for none waiting; the waiting count tells that case apart.
  if (s.oldest < 0) {
    out << "null";
  } else {
    out << s.oldest;
  }
  out << ", \"watchers\": [";
  // Empty before the first element and a comma from then on, since JSON allows no trailing comma.
  const char* separator = "";
  for (const store::WatcherRow& w : s.watchers) {
    out << separator << "\n  {\"host\": " << JsonQuoted(w.host) << ", \"pid\": " << w.pid
        << ", \"since\": " << JsonQuoted(UtcText(w.since))
        << ", \"last_heartbeat\": " << JsonQuoted(UtcText(w.heartbeat))
        << ", \"heartbeat_age\": " << (w.now - w.heartbeat)
        << ", \"live\": " << (w.Live() ? "true" : "false")
        << ", \"page_folder\": " << JsonQuoted(w.page_folder)
        << ", \"folder_id\": " << JsonQuoted(w.folder_id) << "}";
    separator = ",";
  }
  out << (s.watchers.empty() ? "" : "\n") << "], \"problems\": [";
  separator = "";
  for (const Problem& p : s.problems) {
    out << separator << "\n  {\"level\": \"" << (p.error ? "error" : "warning")
        << "\", \"message\": " << JsonQuoted(p.message) << "}";
    separator = ",";
  }
  out << (s.problems.empty() ? "" : "\n")
      << "], \"healthy\": " << (s.problems.empty() ? "true" : "false") << "}\n";
}

}  // namespace

// The option values live in shared pointers because the action runs after this function has
// returned; its copies keep them alive.
void RegisterStatusCommand(CLI::App& app) {
  auto* command =
      app.add_subcommand("status", "how the reports of a store stand, and its watchers");
  auto argument = std::make_shared<std::string>();
  auto dsn = std::make_shared<std::string>();
  auto format = std::make_shared<std::string>("text");
  // The option accepts 0 to 1e9, so -1 can only mean that it was not given.
  auto max_age = std::make_shared<double>(-1);
  command->add_option("DSN", *argument, "connection description (- for $VELMORA_DSN)");
  command->add_option("--dsn", *dsn, "connection description (default: DSN, else $VELMORA_DSN)");
  command->add_option("--format", *format, "text (default) or json")
      ->check(CLI::IsMember({"text", "json"}));
  command
      ->add_option("--max-age", *max_age,
                   "exit status 1 when the oldest report has waited longer (seconds)")
      ->check(CLI::Range(0.0, 1e9));
  SetAction(command, [argument, dsn, format, max_age] {
    const StoreStatus status = ReadStatus(store::ConnectStringOf(DsnOf(*argument, *dsn)), *max_age);
    if (*format == "json") {
      WriteJson(std::cout, status);
    } else {
      WriteText(std::cout, status);
    }
    std::cout.flush();
    return status.problems.empty() ? kExitOk : kExitMessage;
  });
}

}  // namespace velmora::cli
