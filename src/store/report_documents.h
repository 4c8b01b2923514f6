// The report documents of a store as its owner handles them: putting a document in as an
// unconverted report, and the list of reports with their types, sizes, states and pages.
// What the store commands (velmora store upload, store list) and the demo do to a store.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/variant.h"

namespace velmora::odbc {
class Connection;
}

namespace velmora::store {

// A new connection to the store of connect_string. Throws velmora::Error when it cannot be
// opened; on SQLite, whose driver says only "connect failed" then, the description names
// the database's folder when that is missing.
std::shared_ptr<odbc::Connection> OpenStore(const std::string& connect_string);

// Makes the SQLite database file of connect_string when nothing is there, readable and
// writable by its owner only (POSIX mode 0600): a store holds every stored document, and
// whoever may read its file may also hold its claims' range. A file that is there is left as
// it is, its mode too. Opening a store never makes its file (odbc::Connection::Open refuses a
// missing one); this is the one place that does. Nothing happens for another database, or
// when the database's folder is missing (OpenStore then names it). Throws velmora::Error
// when the file cannot be made.
void CreateStoreFile(const std::string& connect_string);

// Puts document in as the unconverted report name of type (both taken as given), with one
// t_Zq_RptGroup row of FRptStyle 1, in one transaction. A report of that name gets the new
// document and is marked unconverted again; its group row is not repeated. Throws
// velmora::Error when the store cannot be written (nothing is then changed).
void PutReport(const std::string& connect_string, const std::string& name, const std::string& type,
               const Variant& document);

struct StoredReport {
  std::string name;
  std::string type;
  std::int32_t size = 0;  // bytes of the stored document; 0 when there is none
  bool converted = false;
  std::string page;
  // When its last conversion failed (velmora_failures): what it is put down to and its
  // message; "" otherwise.
  std::string cause;
  std::string reason;
};

// Every row of t_RPT_EISDOC, ordered by name, read without the documents themselves.
// Throws velmora::Error when the store cannot be read.
std::vector<StoredReport> ListReports(const std::string& connect_string);

}  // namespace velmora::store
