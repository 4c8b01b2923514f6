#include "platform/variant.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/error.h"
#include "platform/text.h"

namespace velmora {

namespace {
constexpr const char* kSource = "Velmora";

std::string DoubleToString(double value) {
  // Whole values print without point or exponent: 3.0 gives "3". The bound keeps the cast to long
  // long in range; infinities and NaN fail the test and go to to_chars.
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars writes no terminating zero, so the end comes from result.ptr.
  return std::string(buffer, result.ptr);
}
}  // namespace

void Variant::ThrowTypeMismatch() {
  throw Error(errc::kTypeMismatch, kSource);
}

double ParseNumber(std::string_view text) {
  std::string_view t = Trim(text);
  if (t.empty()) throw Error(errc::kTypeMismatch, kSource);
  std::string_view digits = t;
  // from_chars takes no leading plus sign, so it is removed first.
  if (digits.front() == '+') digits.remove_prefix(1);
  // from_chars accepts "inf" and "nan", which are no numbers here.
  if (digits.empty() || !(IsDigit(digits.front()) || digits.front() == '.' ||
                          (digits.front() == '-' && digits.size() > 1))) {
    throw Error(errc::kTypeMismatch, kSource);
  }
  // Looks behind the minus sign: "-inf" passes the test above and is refused here.
  std::string_view body = digits.front() == '-' ? digits.substr(1) : digits;
  if (body.empty() || !(IsDigit(body.front()) || body.front() == '.')) {
    throw Error(errc::kTypeMismatch, kSource);
  }
  double value = 0;
  auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) throw Error(errc::kOverflow, kSource);
  // The whole text must be used up: "12abc" stops after "12" and is a type mismatch, while "1e3"
  // gives 1000.
  if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) {
    throw Error(errc::kTypeMismatch, kSource);
  }
  return value;
}

std::int32_t RoundToLong(double value) {
  // NaN would pass both range comparisons below and reach the cast, whose result would be
  // undefined.
  if (std::isnan(value)) throw Error(errc::kOverflow, kSource);
  // 2.5 gives 2 and 3.5 gives 4. The range is tested after rounding, so 2147483647.4 fits and
  // 2147483647.5 overflows.
  double rounded = std::nearbyint(value);  // default rounding mode: half to even
  if (rounded < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
      rounded > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    throw Error(errc::kOverflow, kSource);
  }
  return static_cast<std::int32_t>(rounded);
}

std::string Variant::ToString() const {
  switch (type()) {
    case Type::Empty:
      return "";
    case Type::Boolean:
      return std::get<bool>(value_) ? "True" : "False";
    case Type::Long:
      return std::to_string(std::get<std::int32_t>(value_));
    case Type::Double:
      return DoubleToString(std::get<double>(value_));
    case Type::String:
      return std::get<std::string>(value_);
    default:
      ThrowTypeMismatch();
  }
}

double Variant::ToDouble() const {
  switch (type()) {
    case Type::Empty:
      return 0;
    case Type::Boolean:
      // True counts as -1, so ToLong gives -1 for it as well.
      return std::get<bool>(value_) ? -1 : 0;
    case Type::Long:
      return std::get<std::int32_t>(value_);
    case Type::Double:
      return std::get<double>(value_);
    case Type::String:
      return ParseNumber(std::get<std::string>(value_));
    default:
      ThrowTypeMismatch();
  }
}

std::int32_t Variant::ToLong() const {
  if (type() == Type::Long) return std::get<std::int32_t>(value_);
  return RoundToLong(ToDouble());
}

bool Variant::ToBool() const {
  switch (type()) {
    case Type::Empty:
      return false;
    case Type::Boolean:
      return std::get<bool>(value_);
    case Type::String: {
      const std::string& s = std::get<std::string>(value_);
      std::string_view t = Trim(s);
      // The words are tried before ParseNumber, which would refuse them. Other text must be a
      // number: "0" is false, "-1" is true and "yes" is a type mismatch.
      if (EqualsNoCase(t, "True")) return true;
      if (EqualsNoCase(t, "False")) return false;
      return ParseNumber(s) != 0;
    }
    default:
      return ToDouble() != 0;
  }
}

const Bytes& Variant::AsBytes() const {
  if (type() != Type::Bytes) ThrowTypeMismatch();
  return std::get<Bytes>(value_);
}

const ObjectRef& Variant::AsObject() const {
  // An Object holding a null reference is refused too, so callers may use the result without a
  // null test.
  if (type() != Type::Object || !std::get<ObjectRef>(value_)) ThrowTypeMismatch();
  return std::get<ObjectRef>(value_);
}

}  // namespace velmora
