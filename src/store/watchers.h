// The watchers of a store, as each keeps its heartbeat there: a table of Velmora's own,
// t_VelmoraWatchers, one row per running watch (host, process, since when, last heartbeat,
// its page folder and that folder's identity, and what it has in hand), beside the
// product's tables, which it leaves alone. Times are the database server's (seconds since
// the epoch), so that the hosts' clocks need not agree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::odbc {
class Connection;
}

namespace velmora::store {

// What a watcher says of itself at each heartbeat.
struct WatcherBeat {
  std::string host;
  std::int32_t pid = 0;
  std::string page_folder;
  std::string folder_id;             // "" when the page folder has no identity
  std::int32_t interval = 0;         // seconds between two of its heartbeats
  std::int32_t converting = 0;       // reports in its offices now
  std::int32_t failed = 0;           // reports whose last try by it failed
  std::int32_t oldest_waiting = -1;  // seconds the oldest report it sees waiting has waited
                                     // (since it first saw it); -1 when none waits
};

// A watcher's row as the store holds it, with the server's time of the reading.
struct WatcherRow : WatcherBeat {
  std::int64_t since = 0;      // its first heartbeat (seconds since the epoch)
  std::int64_t heartbeat = 0;  // its last one
  std::int64_t now = 0;        // the server's clock as the rows were read
  // Whether its heartbeat is recent: no older than three of its intervals (a second more,
  // for the clock's whole seconds).
  bool Live() const;
};

// Makes t_VelmoraWatchers in the database of the open connection when it is not there (the
// table of the schema scripts), in a database that holds the report table only. Throws
// velmora::Error when there is no report table, or the table cannot be made (a user who may
// not create tables).
void EnsureWatcherTable(odbc::Connection& connection);

// Every watcher row of the store, ordered by host and process. Throws velmora::Error when
// the table cannot be read (a store without it among them).
std::vector<WatcherRow> ReadWatchers(odbc::Connection& connection);

// The heartbeats of one watcher over a connection of their own.
class WatcherHeartbeats {
 public:
  // Opens the connection. Throws velmora::Error when it cannot.
  explicit WatcherHeartbeats(const std::string& connect_string);
  ~WatcherHeartbeats();
  WatcherHeartbeats(const WatcherHeartbeats&) = delete;
  WatcherHeartbeats& operator=(const WatcherHeartbeats&) = delete;

  // The first heartbeat: the table made when missing, a row of the same host and process
  // left by an earlier one replaced, and the rows of this host's watchers that are no
  // longer live (WatcherRow::Live) removed. Throws velmora::Error.
  void Start(const WatcherBeat& beat);
  // A heartbeat: the row updated (made again when another removed it). Throws velmora::Error;
  // the connection is opened anew at the next call after a failure.
  void Beat(const WatcherBeat& beat);
  // Removes the row (the watch stops). Throws velmora::Error.
  void Remove();
  // The other watchers' rows, as ReadWatchers gives them.
  std::vector<WatcherRow> Others();

 private:
  odbc::Connection& Connected();
  std::string connect_string_;
  std::shared_ptr<odbc::Connection> connection_;
  std::string host_;
  std::int32_t pid_ = 0;
};

}  // namespace velmora::store
