/*
 * Turns one column of a recordset's current row into a Variant, or hands out its bytes in pieces,
 * by way of SQLGetData. StartRow clears what was kept of the previous row and loads an ordinary
 * column at once; a streamed one stays with the driver until Value, ActualSize or GetChunk asks.
 * The driver gives bytes out in order, so those three share flags and counters that tell how much
 * has gone. Once loaded_ is set, they work from value_ and no longer call the driver.
 */
#include "platform/odbc/field.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "platform/odbc/odbc_handle.h"
#include "platform/odbc/odbc_text.h"
#include "platform/odbc/recordset.h"
#include "platform/odbc/statement.h"
#include "platform/text.h"

namespace velmora::odbc {

namespace {

constexpr const char* kSource = "ADODB.Field";
constexpr std::size_t kBinaryPiece = 1 << 16;

}  // namespace

Field::Kind Field::KindOf(std::int16_t type) {
  switch (type) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      return Field::Kind::Integer;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      return Field::Kind::Exact;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return Field::Kind::Float;
    case SQL_BIT:
      return Field::Kind::Bit;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return Field::Kind::Binary;
    default:
      // Dates, times and other types not listed above are read as text.
      return Field::Kind::Text;
  }
}

namespace {

// A number read as text: a Long when it is an integer of 32 bits, a Double for any other
// number, the text itself when it is none (SQLite keeps whatever a column was given).
Variant NumberFromText(const std::string& text, bool integer_column) {
  std::string_view t = Trim(text);
  if (integer_column) {
    std::int64_t value = 0;
    auto result = std::from_chars(t.data(), t.data() + t.size(), value);
    // The parse must reach the end of the text: "12abc" gives 12 but stops early, here and in the
    // second parse, and so stays text.
    if (result.ec == std::errc() && result.ptr == t.data() + t.size() && !t.empty()) {
      if (value >= std::numeric_limits<std::int32_t>::min() &&
          value <= std::numeric_limits<std::int32_t>::max()) {
        return Variant(static_cast<std::int32_t>(value));
      }
      // Too big for a Long: "3000000000" comes back as the Double 3000000000.
      return Variant(static_cast<double>(value));
    }
  }
  // Also reached by an integer column whose text is not a plain integer: "1e3" stops the first
  // parse at the e, gives 1000 here and becomes a Long. An exact column starts here, so its "5" is
  // the Double 5.
  double number = 0;
  auto result = std::from_chars(t.data(), t.data() + t.size(), number);
  if (result.ec == std::errc() && result.ptr == t.data() + t.size() && !t.empty()) {
    if (integer_column && number == static_cast<double>(static_cast<std::int64_t>(number)) &&
        number >= std::numeric_limits<std::int32_t>::min() &&
        number <= std::numeric_limits<std::int32_t>::max()) {
      return Variant(static_cast<std::int32_t>(number));
    }
    return Variant(number);
  }
  return Variant(text);
}

}  // namespace

// The owner is kept as a plain pointer and used without a null check, so the recordset must
// outlive the field. column goes unchanged to SQLGetData, which counts result columns from 1.
Field::Field(Recordset* owner, std::uint16_t column, std::string name, std::int16_t sql_type,
             bool streamed)
    : owner_(owner),
      column_(column),
      name_(std::move(name)),
      sql_type_(sql_type),
      kind_(KindOf(sql_type)),
      streamed_(streamed) {}

// Call this once the statement stands on the new row, since an ordinary column is read right here.
// The flags must be cleared before Load, because ReadRemainingBinary looks at streaming_ and
// stream_done_ to know where the reading stands.
void Field::StartRow() {
  loaded_ = false;
  value_ = Variant();
  chunk_offset_ = 0;
  streaming_ = false;
  streamed_bytes_ = 0;
  stream_done_ = false;
  size_known_ = false;
  size_ = 0;
  if (!streamed_) Load();
}

// Reads the whole value of the current row into value_.
void Field::Load() {
  const Statement& statement = owner_->statement();
  SQLHSTMT stmt = statement.get();
  SQLLEN indicator = 0;
  SQLRETURN rc;
  switch (kind_) {
    case Kind::Float: {
      double number = 0;
      rc = SQLGetData(stmt, column_, SQL_C_DOUBLE, &number, sizeof number, &indicator);
      Check(rc, statement.handle(), "SQLGetData");
      value_ = indicator == SQL_NULL_DATA ? Variant::Null() : Variant(number);
      break;
    }
    case Kind::Bit: {
      unsigned char bit = 0;
      rc = SQLGetData(stmt, column_, SQL_C_BIT, &bit, sizeof bit, &indicator);
      Check(rc, statement.handle(), "SQLGetData");
      value_ = indicator == SQL_NULL_DATA ? Variant::Null() : Variant(bit != 0);
      break;
    }
    case Kind::Binary: {
      bool is_null = false;
      Bytes bytes = ReadRemainingBinary();
      // ReadRemainingBinary reports NULL through size_.
      is_null = size_known_ && size_ < 0;
      value_ = is_null ? Variant::Null() : Variant(std::move(bytes));
      break;
    }
    // Integers and decimals are fetched as text too, so that a value in a numeric column that is
    // no number can still be returned as it is.
    case Kind::Integer:
    case Kind::Exact:
    case Kind::Text: {
      std::string text;
      bool is_null = false;
      Check(GetDataText(stmt, column_, text, is_null), statement.handle(), "SQLGetData");
      if (is_null) {
        value_ = Variant::Null();
      } else if (kind_ == Kind::Text) {
        value_ = Variant(std::move(text));
      } else {
        value_ = NumberFromText(text, kind_ == Kind::Integer);
      }
      break;
    }
  }
  loaded_ = true;
  chunk_offset_ = 0;
}

// Zero-length read of a binary value: the length not read yet, without reading any of it.
// -1 (SQL_NO_TOTAL) when the driver cannot tell.
std::int64_t Field::ProbeRemaining(bool& is_null) {
  is_null = false;
  // Some drivers start a value over once it has been read to its end.
  if (stream_done_) return 0;
  const Statement& statement = owner_->statement();
  unsigned char none = 0;
  SQLLEN indicator = 0;
  SQLRETURN rc = SQLGetData(statement.get(), column_, SQL_C_BINARY, &none, 0, &indicator);
  is_null = false;
  if (rc == SQL_NO_DATA) return 0;  // everything was read already
  Check(rc, statement.handle(), "SQLGetData");
  if (indicator == SQL_NULL_DATA) {
    is_null = true;
    return 0;
  }
  if (indicator == SQL_NO_TOTAL) return -1;
  return static_cast<std::int64_t>(indicator);
}

// The binary value from where streaming stopped to its end. Sets size_ (-1 for NULL)
// when the reading started at the first byte.
Bytes Field::ReadRemainingBinary() {
  const Statement& statement = owner_->statement();
  Bytes bytes;
  bool is_null = false;
  std::int64_t remaining = ProbeRemaining(is_null);
  // Only a reading from the first byte can tell the size of the value; after GetChunk the bytes
  // gathered here are just the tail, and size_ is left for ActualSize to work out.
  const bool whole = !streaming_;
  if (is_null) {
    if (whole) {
      size_known_ = true;
      size_ = -1;
    }
    return bytes;
  }
  if (remaining > 0) {
    bytes.resize(static_cast<std::size_t>(remaining));
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(statement.get(), column_, SQL_C_BINARY, bytes.data(),
                              static_cast<SQLLEN>(bytes.size()), &indicator);
    Check(rc, statement.handle(), "SQLGetData");
    if (indicator >= 0 && static_cast<std::size_t>(indicator) < bytes.size()) {
      bytes.resize(static_cast<std::size_t>(indicator));
    }
  } else if (remaining < 0) {
    // Unknown length: read in pieces until the driver has no more.
    Bytes piece(kBinaryPiece);
    for (;;) {
      SQLLEN indicator = 0;
      SQLRETURN rc = SQLGetData(statement.get(), column_, SQL_C_BINARY, piece.data(),
                                static_cast<SQLLEN>(piece.size()), &indicator);
      if (rc == SQL_NO_DATA) break;
      Check(rc, statement.handle(), "SQLGetData");
      // The indicator counts the bytes left before the call, so one larger than the piece means
      // that the piece was filled and more follows. A value of 150000 bytes arrives as 65536,
      // 65536 and 18928, and the last piece ends the loop.
      const bool more =
          rc == SQL_SUCCESS_WITH_INFO &&
          (indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > piece.size());
      const std::size_t got =
          more ? piece.size()
               : std::min(piece.size(), static_cast<std::size_t>(std::max<SQLLEN>(indicator, 0)));
      bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
      if (!more) break;
    }
  }
  stream_done_ = true;
  if (whole) {
    size_known_ = true;
    size_ = static_cast<std::int64_t>(bytes.size());
  }
  return bytes;
}

Variant Field::Value() {
  owner_->RequireRow();
  if (!loaded_) {
    // A streamed binary column: read it now (the rest of it, when GetChunk has begun).
    const bool had_begun = streaming_;
    Bytes bytes = ReadRemainingBinary();
    const bool is_null = !had_begun && size_known_ && size_ < 0;
    value_ = is_null ? Variant::Null() : Variant(std::move(bytes));
    // From here on GetChunk serves value_ from its first byte: after GetChunk(30) on 100 bytes and
    // then Value, the next chunks give the remaining 70.
    loaded_ = true;
    chunk_offset_ = 0;
  }
  return value_;
}

std::int32_t Field::ActualSize() {
  owner_->RequireRow();
  if (!size_known_) {
    if (loaded_) {
      switch (value_.type()) {
        case Variant::Type::Null:
          size_ = -1;
          break;
        case Variant::Type::String:
          size_ = static_cast<std::int64_t>(value_.ToString().size());
          break;
        case Variant::Type::Bytes:
          size_ = static_cast<std::int64_t>(value_.AsBytes().size());
          break;
        case Variant::Type::Boolean:
          size_ = 2;
          break;
        case Variant::Type::Long:
          size_ = 4;
          break;
        default:
          size_ = 8;
          break;
      }
      // value_ holds just the tail when GetChunk came first: 30 bytes handed out and 70 loaded
      // make 100.
      if (streaming_) size_ += streamed_bytes_;
    } else {
      bool is_null = false;
      std::int64_t remaining = ProbeRemaining(is_null);
      if (is_null) {
        size_ = -1;
      } else if (remaining < 0) {
        // The driver cannot tell the length without reading: hold the value instead.
        Bytes bytes = ReadRemainingBinary();
        size_ = streamed_bytes_ + static_cast<std::int64_t>(bytes.size());
        value_ = Variant(std::move(bytes));
        loaded_ = true;
        chunk_offset_ = 0;
      } else {
        size_ = streamed_bytes_ + remaining;
      }
    }
    size_known_ = true;
  }
  // size_ is kept in 64 bits and the limit is checked on every call, so a value past 2147483647
  // bytes throws each time.
  if (size_ > std::numeric_limits<std::int32_t>::max()) throw Error(errc::kOverflow, kSource);
  return static_cast<std::int32_t>(size_);
}

Bytes Field::GetChunk(std::int32_t n) {
  owner_->RequireRow();
  if (n < 0) throw LayerError(kArgumentsWrong, kSource);
  // Returns before streaming_ is set, so asking for no bytes does not count as having begun.
  if (n == 0) return Bytes();
  const std::size_t wanted = static_cast<std::size_t>(n);
  if (loaded_) {
    // A value read already: its bytes from where the last chunk stopped.
    std::string text;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    // Null and Empty leave size at 0 and so give an empty chunk; a number or text is given out as
    // the bytes of its text form.
    if (value_.type() == Variant::Type::Bytes) {
      data = value_.AsBytes().data();
      size = value_.AsBytes().size();
    } else if (value_.type() != Variant::Type::Null && value_.type() != Variant::Type::Empty) {
      text = value_.ToString();
      data = reinterpret_cast<const std::uint8_t*>(text.data());
      size = text.size();
    }
    // Past the end, start equals size and count is 0, which gives an empty chunk.
    const std::size_t start = std::min(chunk_offset_, size);
    const std::size_t count = std::min(wanted, size - start);
    chunk_offset_ = start + count;
    return Bytes(data + start, data + start + count);
  }

  if (stream_done_) return Bytes();
  const Statement& statement = owner_->statement();
  Bytes chunk(wanted);
  SQLLEN indicator = 0;
  SQLRETURN rc = SQLGetData(statement.get(), column_, SQL_C_BINARY, chunk.data(),
                            static_cast<SQLLEN>(chunk.size()), &indicator);
  // From now on the first bytes may be gone from the driver, so ReadRemainingBinary must no longer
  // take its result for the whole value.
  streaming_ = true;
  if (rc == SQL_NO_DATA) {
    stream_done_ = true;
    return Bytes();
  }
  Check(rc, statement.handle(), "SQLGetData");
  if (indicator == SQL_NULL_DATA) {
    stream_done_ = true;
    return Bytes();
  }
  // The indicator is what was left before this call. For 100 bytes in chunks of 40 it reads 100,
  // 60 and 20: the first two exceed the request and give full chunks, the third gives 20 bytes and
  // ends the stream.
  std::size_t got = wanted;
  if (indicator != SQL_NO_TOTAL && static_cast<std::size_t>(indicator) <= wanted) {
    got = static_cast<std::size_t>(indicator);
    stream_done_ = true;  // this piece held the rest of the value
  } else if (rc == SQL_SUCCESS) {
    stream_done_ = true;
  }
  chunk.resize(got);
  streamed_bytes_ += static_cast<std::int64_t>(got);
  return chunk;
}

}  // namespace velmora::odbc
