/*
 * Copies the row the recordset stands on into a newly made dictionary, walking the fields by index
 * from 0 so that entries go in by column.
 */
#include "env/record_to_dictionary.h"

#include "platform/keyed_dictionary.h"
#include "platform/odbc/field.h"
#include "platform/odbc/recordset.h"

namespace velmora {

std::shared_ptr<KeyedDictionary> RecordToDictionary(odbc::Recordset& recordset) {
  auto dictionary = std::make_shared<KeyedDictionary>();
  const std::size_t count = recordset.FieldCount();
  for (std::size_t i = 0; i < count; ++i) {
    odbc::Field& field = recordset.Fields(i);
    dictionary->Add(field.Name(), field.Value());
  }
  return dictionary;
}

}  // namespace velmora
