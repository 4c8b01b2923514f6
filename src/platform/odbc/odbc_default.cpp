// The real makers of the database objects behind Factory::Default().
#include "platform/factory.h"
#include "platform/odbc/connection.h"
#include "platform/odbc/recordset.h"

namespace velmora {

std::shared_ptr<odbc::Connection> CreateOdbcConnection() {
  return std::make_shared<odbc::Connection>();
}

std::shared_ptr<odbc::Recordset> CreateOdbcRecordset() {
  return std::make_shared<odbc::Recordset>();
}

}  // namespace velmora
