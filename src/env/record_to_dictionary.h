// Globals: a recordset's current row as a keyed dictionary.
#pragma once

#include <memory>

namespace velmora {

class KeyedDictionary;
namespace odbc {
class Recordset;
}

// A new dictionary with one entry per field of the current row, in column order: the
// field's name as the query reports it, and its value (SQL NULL as Null). Empty when the
// row has no fields. Fails as the recordset does when there is no current row.
std::shared_ptr<KeyedDictionary> RecordToDictionary(odbc::Recordset& recordset);

}  // namespace velmora
