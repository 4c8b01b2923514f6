/*
 * Keeps one row per watcher process in t_VelmoraWatchers, found by host and process id, and reads
 * them back so that watchers can see each other. WatcherHeartbeats holds one connection and
 * reopens it when it is closed or was dropped after a failed heartbeat. Start must come before
 * Beat, Remove and Others, because it makes the table and sets the host_ and pid_ by which they
 * find their own row. Times are taken from the database's clock, so that the age of a heartbeat is
 * measured on the clock that stamped it.
 */
#include "store/watchers.h"

#include "platform/error.h"
#include "platform/odbc/connection.h"
#include "platform/odbc/recordset.h"
#include "platform/variant.h"

namespace velmora::store {

namespace {

// The table as schema/ makes it; IF NOT EXISTS for a store made before it was there.
constexpr const char* kCreateWatchers =
    "CREATE TABLE IF NOT EXISTS t_VelmoraWatchers ("
    "FHost VARCHAR(255), FPid INTEGER, FSince BIGINT, FHeartbeat BIGINT, FInterval INTEGER, "
    "FPageFolder VARCHAR(1024), FFolderId VARCHAR(64), FConverting INTEGER, FFailed INTEGER, "
    "FOldestWaiting INTEGER)";

// The server's clock in whole seconds since the epoch, in the SQL of the connection's kind.
std::string NowExpression(odbc::Connection& connection) {
  // The result is SQL text to be placed inside a statement, not a value: the database works it out
  // when the statement runs.
  return connection.Kind() == odbc::DbmsKind::kPostgresql
             ? "CAST(EXTRACT(EPOCH FROM CURRENT_TIMESTAMP) AS BIGINT)"
             : "CAST(strftime('%s', 'now') AS INTEGER)";
}

std::int64_t Int64Of(const Variant& v) {
  return v.IsNull() || v.IsEmpty() ? 0 : static_cast<std::int64_t>(v.ToDouble());
}

std::string TextOf(const Variant& v) {
  return v.IsNull() || v.IsEmpty() ? "" : v.ToString();
}

}  // namespace

// A watcher may miss about three intervals before it counts as gone. With an interval of 10 the
// limit is 31 seconds: an age of 31 is live, 32 is not. An interval of 0 or less is taken as 1,
// giving a limit of 4. For intervals above 0 the DELETE in Start uses the same limit, so the two
// must change together.
bool WatcherRow::Live() const {
  const std::int64_t interval_seconds = interval > 0 ? interval : 1;
  return now - heartbeat <= 3 * interval_seconds + 1;
}

// The probe selects no rows but throws when t_RPT_EISDOC is missing, which keeps the CREATE TABLE
// below from running. The shared_ptr has a deleter that does nothing, as Recordset takes a shared
// pointer while the connection still belongs to the caller.
void EnsureWatcherTable(odbc::Connection& connection) {
  // Only in a report store: not in an empty database that stands in for one for a moment
  // (a store file being restored).
  auto shared = std::shared_ptr<odbc::Connection>(&connection, [](odbc::Connection*) {});
  odbc::Recordset probe;
  probe.Open("SELECT FName FROM t_RPT_EISDOC WHERE 1 = 0", shared, 0, 1, 1);
  probe.Close();
  connection.Execute(kCreateWatchers);
}

// The current time is selected along with the heartbeats, so Live compares two values from the
// same query. Fields are read by position, with the time last at 10; a new column has to be added
// to both the query and the indexes.
std::vector<WatcherRow> ReadWatchers(odbc::Connection& connection) {
  auto shared = std::shared_ptr<odbc::Connection>(&connection, [](odbc::Connection*) {});
  odbc::Recordset rows;
  rows.Open(
      "SELECT FHost, FPid, FSince, FHeartbeat, FInterval, FPageFolder, FFolderId, "
      "FConverting, FFailed, FOldestWaiting, " +
          NowExpression(connection) + " FROM t_VelmoraWatchers ORDER BY FHost, FPid",
      shared, 0, 1, 1);
  std::vector<WatcherRow> watchers;
  for (; !rows.Eof(); rows.MoveNext()) {
    const auto field = [&](std::size_t i) { return rows.Fields(i).Value(); };
    WatcherRow row;
    row.host = TextOf(field(0));
    row.pid = static_cast<std::int32_t>(Int64Of(field(1)));
    row.since = Int64Of(field(2));
    row.heartbeat = Int64Of(field(3));
    row.interval = static_cast<std::int32_t>(Int64Of(field(4)));
    row.page_folder = TextOf(field(5));
    row.folder_id = TextOf(field(6));
    row.converting = static_cast<std::int32_t>(Int64Of(field(7)));
    row.failed = static_cast<std::int32_t>(Int64Of(field(8)));
    // NULL becomes -1, the value Beat stores for any negative number, and not the 0 that Int64Of
    // alone would give.
    const Variant oldest = field(9);
    row.oldest_waiting =
        oldest.IsNull() || oldest.IsEmpty() ? -1 : static_cast<std::int32_t>(Int64Of(oldest));
    row.now = Int64Of(field(10));
    watchers.push_back(std::move(row));
  }
  return watchers;
}

// Connects at once, so a store that cannot be opened throws here and not at the first heartbeat.
WatcherHeartbeats::WatcherHeartbeats(const std::string& connect_string)
    : connect_string_(connect_string) {
  Connected();
}

// The row is not deleted here; that takes a call of Remove. A row left behind stays until a later
// Start on the same host finds it stale or has the same process id.
WatcherHeartbeats::~WatcherHeartbeats() = default;

// connection_ is replaced only after Open has succeeded. The reference returned is good until the
// connection is replaced or Beat resets it, so callers fetch it anew each time.
odbc::Connection& WatcherHeartbeats::Connected() {
  if (!connection_ || !connection_->IsOpen()) {
    auto connection = std::make_shared<odbc::Connection>();
    connection->Open(connect_string_);
    connection_ = std::move(connection);
  }
  return *connection_;
}

void WatcherHeartbeats::Start(const WatcherBeat& beat) {
  odbc::Connection& connection = Connected();
  EnsureWatcherTable(connection);
  // The identity is fixed here: later heartbeats use these two and not the host and pid of the
  // beat they are given.
  host_ = beat.host;
  pid_ = beat.pid;
  // A row of this process left by an earlier one, and those of watchers of this host whose
  // heartbeat has gone stale (killed, say: this one may have been started in their place).
  connection.Execute(
      "DELETE FROM t_VelmoraWatchers WHERE FHost = ? AND (FPid = ? OR FHeartbeat < " +
          NowExpression(connection) + " - 3 * FInterval - 1)",
      {Variant(host_), Variant(pid_)});
  // With the old row of this process deleted, the UPDATE in Beat finds nothing and its INSERT
  // makes a row with a fresh FSince.
  Beat(beat);
}

void WatcherHeartbeats::Beat(const WatcherBeat& beat) {
  try {
    odbc::Connection& connection = Connected();
    const std::string now = NowExpression(connection);
    const Variant oldest(beat.oldest_waiting < 0 ? -1 : beat.oldest_waiting);
    // The row count tells whether the row is still there. If another watcher's Start has removed
    // it as stale, the INSERT below makes it again, with FSince starting over.
    const std::int64_t updated = connection.Execute(
        "UPDATE t_VelmoraWatchers SET FHeartbeat = " + now +
            ", FInterval = ?, FPageFolder = ?, FFolderId = ?, FConverting = ?, FFailed = ?, "
            "FOldestWaiting = ? WHERE FHost = ? AND FPid = ?",
        {Variant(beat.interval), Variant(beat.page_folder), Variant(beat.folder_id),
         Variant(beat.converting), Variant(beat.failed), oldest, Variant(host_), Variant(pid_)});
    if (updated > 0) return;
    connection.Execute(
        "INSERT INTO t_VelmoraWatchers (FHost, FPid, FSince, FHeartbeat, FInterval, FPageFolder, "
        "FFolderId, FConverting, FFailed, FOldestWaiting) VALUES (?, ?, " +
            now + ", " + now + ", ?, ?, ?, ?, ?, ?)",
        {Variant(host_), Variant(pid_), Variant(beat.interval), Variant(beat.page_folder),
         Variant(beat.folder_id), Variant(beat.converting), Variant(beat.failed), oldest});
  } catch (...) {
    connection_.reset();  // a lost session: a new one at the next heartbeat
    throw;
  }
}

void WatcherHeartbeats::Remove() {
  Connected().Execute("DELETE FROM t_VelmoraWatchers WHERE FHost = ? AND FPid = ?",
                      {Variant(host_), Variant(pid_)});
}

// Stale rows are included, as Live is not asked here; a caller that wants only running watchers
// has to check it.
std::vector<WatcherRow> WatcherHeartbeats::Others() {
  std::vector<WatcherRow> others;
  for (WatcherRow& row : ReadWatchers(Connected())) {
    // Both host and process id must match for a row to be this watcher's own, so a second watcher
    // on the same host counts as another.
    if (row.host != host_ || row.pid != pid_) others.push_back(std::move(row));
  }
  return others;
}

}  // namespace velmora::store
