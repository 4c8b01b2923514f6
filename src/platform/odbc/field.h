// odbc::Field: one column of a recordset's current row, with the member names of an ADO
// field.
//
// Values: SQL NULL is Null; integers are Long when they fit in 32 bits, else Double;
// decimals and floating-point numbers are Double; bit columns are Boolean; binary columns
// are Bytes; everything else is its text in UTF-8. A field belongs to its recordset and is
// valid while the recordset stays open; each row starts afresh.
//
// Long binary columns are not read when the row is fetched: ActualSize asks the driver for
// the value's length without reading it, and GetChunk streams it piece by piece, so a large
// document is never held twice. The other columns of the row are read when it is fetched
// (which also lets drivers that want columns read in order serve any order of reads).
#pragma once

#include <cstdint>
#include <string>

#include "platform/variant.h"

namespace velmora::odbc {

class Recordset;

class Field {
 public:
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;

  // The column name as the query returns it.
  const std::string& Name() const { return name_; }

  // The value in the current row. For a long binary column whose GetChunk reading has
  // begun, the bytes not read yet. Error 3021 without a current row.
  Variant Value();

  // Bytes stored in the current row: -1 for NULL, 0 for an empty value; for other than
  // binary and text values, the size of the value's type. Error 6 beyond 32 bits.
  std::int32_t ActualSize();

  // The next n bytes of the value (fewer at its end, none after it or for NULL), the first
  // call of a row starting at the first byte; n = 0 gives an empty array without reading.
  // Error 3001 for a negative n.
  Bytes GetChunk(std::int32_t n);

 private:
  friend class Recordset;
  enum class Kind { Integer, Exact, Float, Bit, Text, Binary };
  static Kind KindOf(std::int16_t sql_type);

  Field(Recordset* owner, std::uint16_t column, std::string name, std::int16_t sql_type,
        bool streamed);
  // A new row: forget the last one and read the value unless it is streamed.
  void StartRow();
  void Load();
  Bytes ReadRemainingBinary();
  std::int64_t ProbeRemaining(bool& is_null);

  Recordset* owner_;
  std::uint16_t column_;
  std::string name_;
  std::int16_t sql_type_;
  Kind kind_;
  bool streamed_;

  // The current row.
  bool loaded_ = false;  // value_ holds the (rest of the) value
  Variant value_;
  std::size_t chunk_offset_ = 0;  // GetChunk's position in value_
  bool streaming_ = false;        // GetChunk has begun reading from the driver
  std::int64_t streamed_bytes_ = 0;
  bool stream_done_ = false;  // the driver has handed out the value's last byte
  bool size_known_ = false;
  std::int64_t size_ = 0;
};

}  // namespace velmora::odbc
