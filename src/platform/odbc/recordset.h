// odbc::Recordset: the rows of a query, read forward only, with the member names of an ADO
// recordset ("ADODB.Recordset").
//
// A recordset runs its query on its active connection (or on a connection of its own made
// from a connection string, which it keeps until it is closed). Closing or destroying it
// ends the query. Failures throw velmora::Error as the connection does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/odbc/database_gate.h"
#include "platform/odbc/field.h"
#include "platform/variant.h"

namespace velmora::odbc {

class Connection;
class Statement;

class Recordset : public Object {
 public:
  Recordset();
  ~Recordset() override;
  Recordset(const Recordset&) = delete;
  Recordset& operator=(const Recordset&) = delete;

  // The connection the next Open runs on. Error 3705 while open.
  void SetActiveConnection(std::shared_ptr<Connection> connection);
  const std::shared_ptr<Connection>& ActiveConnection() const { return connection_; }

  // Stored as asked (3 = client side); rows are read forward only either way.
  void SetCursorLocation(std::int32_t location) { cursor_location_ = location; }
  std::int32_t CursorLocation() const { return cursor_location_; }

  // Runs the query sql with its bound parameters on the active connection and moves to the
  // first row. Error 3709 without an open active connection; 3705 when open already.
  void Open(const std::string& sql, const std::vector<Variant>& params = {});
  // The same on connection, which becomes the active connection. The cursor type, lock
  // type and options are accepted as given; the rows are forward-only and read-only.
  void Open(const std::string& sql, std::shared_ptr<Connection> connection,
            std::int32_t cursor_type, std::int32_t lock_type, std::int32_t options,
            const std::vector<Variant>& params = {});
  // The same on a new connection made from connection_string, owned by the recordset and
  // released when it is closed.
  void Open(const std::string& sql, const std::string& connection_string, std::int32_t cursor_type,
            std::int32_t lock_type, std::int32_t options);

  bool IsOpen() const;
  // True when there is no current row (at once for an empty result). Error 3704 when closed.
  bool Eof() const;
  // Moves to the next row. Error 3021 at the end.
  void MoveNext();
  // Ends the query; nothing happens when closed already.
  void Close();

  // The column named name (ASCII case ignored; the first of several of that name).
  // Error 3265 when there is none.
  Field& Fields(const std::string& name);
  // The columns in their order; Error 3265 for an index out of range.
  std::size_t FieldCount() const;
  Field& Fields(std::size_t index);

 private:
  friend class Field;
  void RequireOpen() const;
  void RequireRow() const;
  void Fetch();
  Statement& statement() const { return *statement_; }

  std::shared_ptr<Connection> connection_;
  bool owns_connection_ = false;
  std::int32_t cursor_location_ = 2;
  std::shared_ptr<Statement> statement_;
  std::vector<std::unique_ptr<Field>> fields_;
  GateHold hold_;
  bool eof_ = true;
};

}  // namespace velmora::odbc
