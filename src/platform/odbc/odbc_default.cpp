// Placeholder until the database layer lands.
#include "platform/error.h"
#include "platform/factory.h"

namespace velmora {

std::shared_ptr<odbc::Connection> CreateOdbcConnection() {
  throw Error(errc::kCantCreate, "Velmora");
}
std::shared_ptr<odbc::Recordset> CreateOdbcRecordset() {
  throw Error(errc::kCantCreate, "Velmora");
}

}  // namespace velmora
