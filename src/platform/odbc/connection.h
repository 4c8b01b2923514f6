// odbc::Connection: a database connection through the ODBC driver manager, with the
// member names of an ADO connection ("ADODB.Connection").
//
// The connection string goes to the driver unchanged (SQLDriverConnect without prompting);
// which driver and server stand behind it is the string's business. Every failure throws
// velmora::Error: the driver's failures carry each diagnostic record as "[SQLSTATE] text"
// (source "ODBC"); misuse of the object carries the ADO number and text. A connection is
// used by one thread at a time. Destroying it ends it, rolling back an open transaction;
// a connection to a server, or to an SQLite file for as long as that file is the one it
// opened, then waits in the process's pool (connection_pool.h) for the next Open with the
// same text. On SQLite, the connections of this process to one file
// take turns (database_gate.h), and the wait for a lock held by another process stays
// within the time limit in force at Open.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/odbc/connection_attributes.h"
#include "platform/odbc/database_gate.h"
#include "platform/odbc/odbc_errors.h"
#include "platform/variant.h"

namespace velmora::odbc {

class Handle;
class Statement;

// Cursor locations (CursorLocation).
inline constexpr std::int32_t kUseServer = 2;
inline constexpr std::int32_t kUseClient = 3;

class Connection : public Object {
 public:
  Connection();
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects with connection_string, passed unchanged. A non-empty user or password is
  // added to it as UID and PWD. options is accepted and ignored (connections are always
  // made synchronously). The login waits at most ConnectionTimeout seconds. Error 3705
  // when already open.
  void Open(const std::string& connection_string, const std::string& user = "",
            const std::string& password = "", std::int32_t options = -1);
  bool IsOpen() const;
  // Ends the connection (rolling back an open transaction); recordsets still open on it are
  // closed with it. Nothing happens when it is closed already.
  void Close();

  // Runs one statement with its bound parameters (see Statement::Execute for the types)
  // and returns the number of rows it affected (-1 when the driver cannot tell). Outside a
  // transaction each statement is committed by itself. Limited to CommandTimeout seconds.
  // params may be moved in, so that a large byte array is not copied.
  std::int64_t Execute(const std::string& sql, std::vector<Variant> params = {});

  // A provider property read through SQLGetInfo: "DBMS Name", "DBMS Version" (text),
  // "Like Escape Clause" ("Y"/"N" text), "Multiple Results", "Integrity Enhancement
  // Facility" (Boolean), "Numeric Functions", "String Functions", "System Functions",
  // "Time/Date Functions" (bitmasks as Long). Names are matched ignoring ASCII case; Empty
  // when the driver does not know the information; Error 3265 for any other name. Values
  // are kept until RefreshProperties.
  Variant Properties(const std::string& name);
  void RefreshProperties();

  // Which database the open connection is to, from the DBMS name the driver reports
  // ("SQLite", "PostgreSQL"; any other is kOther). Asked of the driver once per Open: the
  // one answer to that question for every caller.
  DbmsKind Kind();

  // Stored for the recordsets made on this connection (3 = client side). Rows are always
  // read forward only, whichever location is chosen.
  void SetCursorLocation(std::int32_t location) { cursor_location_ = location; }
  std::int32_t CursorLocation() const { return cursor_location_; }

  // Time limit in seconds of each statement (default 30; 0 = none).
  void SetCommandTimeout(std::int32_t seconds);
  std::int32_t CommandTimeout() const { return command_timeout_; }

  // Time limit in seconds of Open's login (default 15; 0 = none).
  void SetConnectionTimeout(std::int32_t seconds);
  std::int32_t ConnectionTimeout() const { return connection_timeout_; }

  // A transaction: statements after BeginTrans take effect on CommitTrans, and are undone
  // by RollbackTrans (or by closing the connection). Transactions do not nest (Error 3251).
  // BeginTrans returns the nesting level, 1.
  std::int32_t BeginTrans();
  void CommitTrans();
  void RollbackTrans();
  bool InTransaction() const { return in_transaction_; }
  // Whether the open connection is to a database file that lets one writer in at a time
  // (SQLite), at which the connections of this process take turns.
  bool TakesTurns() const { return gate_ != nullptr; }

  // Whether Close may keep the connection open in the process's pool for the next Open
  // with the same text (default true; connections to SQLite only while their file is the one
  // they opened, and not where an open file cannot be replaced). A user that
  // leaves state on its session beyond a transaction (a lock, a setting) turns it off
  // before Open.
  void SetPooling(bool pooling) { pooling_ = pooling; }
  // Marks the connection as failed: Close ends it instead of pooling it.
  void NoteFailure() { failed_ = true; }

  // For the layer's recordsets: a turn at the database file for as long as the returned
  // hold lives (nothing to hold except on SQLite).
  GateHold HoldGate() const;
  // For the layer's recordsets: a new statement on the open connection, closed with it.
  std::shared_ptr<Statement> NewStatement();
  // The driver's support for reading the columns of a row in any order.
  bool ReadsColumnsInAnyOrder();

 private:
  void RequireOpen() const;
  // A new connection handle, connected with text; one_at_a_time: no other such connect of
  // the process runs meanwhile (a driver whose connect is not safe from two threads).
  std::unique_ptr<Handle> Connect(const std::string& text, bool one_at_a_time);
  void EndTransaction(bool commit);
  void CloseStatements();

  std::shared_ptr<Handle> env_;
  std::unique_ptr<Handle> dbc_;
  bool open_ = false;
  bool in_transaction_ = false;
  bool pooling_ = true;
  bool pooled_ = false;  // this connection goes back to the pool when whole
  bool failed_ = false;
  std::string pool_key_;
  std::shared_ptr<DatabaseGate> gate_;  // SQLite only
  GateHold transaction_hold_;
  std::int32_t cursor_location_ = kUseServer;
  std::int32_t command_timeout_ = 30;
  std::int32_t connection_timeout_ = 15;
  int any_order_ = -1;  // -1: not asked yet
  int kind_ = -1;       // a DbmsKind; -1: not asked yet
  std::map<std::string, Variant> properties_;
  std::vector<std::weak_ptr<Statement>> statements_;
};

}  // namespace velmora::odbc
