/*
 * Turns parsed JSON values into typed C++ values, or into a DecodingError that says what was
 * expected. Each reader checks the JSON type first and reports a wrong one through mismatch; the
 * integer readers then pass through wholeNumber, so they agree on what counts as whole. Nothing
 * here keeps state, and failures come back as values.
 */
#include "KestroveProtocol/JsonReading.hpp"

#include <limits>

namespace KestroveProtocol {

namespace {

DecodingError mismatch(std::string_view expected, const Json& got) {
  // Null is reported as a missing value, not a wrong type, so callers can tell the two apart.
  if (got.is_null()) return DecodingError::valueNotFound(std::string(expected));
  return DecodingError::typeMismatch(std::string(expected), std::string(jsonTypeName(got)));
}

// The value of a whole JSON number, or none for a fraction or a float out of int64 range.
std::optional<std::int64_t> wholeNumber(const Json& v) {
  // is_number_integer is also true for unsigned values, so they are excluded here and get their
  // own range check below.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // 9223372036854775807 still fits; 9223372036854775808 is one too many and gives none.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  // Floats count when they hold a whole value: 3.0 gives 3 and 3.5 gives none. The range test must
  // come before the cast, because casting an out-of-range double is undefined behaviour.
  double d = v.get<double>();
  // 2^63 is the first double above the int64 range.
  if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 ||
      d >= 9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(d);
}

}  // namespace

std::string_view jsonTypeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      return "unsupported value";
  }
}

Read<std::string> readString(const Json& value) {
  if (!value.is_string()) return tl::unexpected(mismatch("String", value));
  return value.get<std::string>();
}

Read<bool> readBool(const Json& value) {
  if (!value.is_boolean()) return tl::unexpected(mismatch("Bool", value));
  return value.get<bool>();
}

Read<double> readDouble(const Json& value) {
  if (!value.is_number()) return tl::unexpected(mismatch("Double", value));
  return value.get<double>();
}

Read<std::int64_t> readInt64(const Json& value) {
  if (!value.is_number()) return tl::unexpected(mismatch("Int64", value));
  if (auto n = wholeNumber(value)) return *n;
  return tl::unexpected(
      DecodingError::dataCorrupted("Number " + value.dump() + " does not fit in Int64."));
}

Read<std::uint32_t> readUInt32(const Json& value) {
  if (!value.is_number()) return tl::unexpected(mismatch("UInt32", value));
  auto n = wholeNumber(value);
  // The test for none must come first, as the later ones dereference n. So -1, 4294967296 and 1.5
  // all end in the same dataCorrupted error.
  if (!n || *n < 0 || *n > std::numeric_limits<std::uint32_t>::max()) {
    return tl::unexpected(
        DecodingError::dataCorrupted("Number " + value.dump() + " does not fit in UInt32."));
  }
  return static_cast<std::uint32_t>(*n);
}

Read<std::vector<std::string>> readStringList(const Json& value) {
  return readList(value, readString);
}

Read<void> requireObject(const Json& value, std::string_view typeName) {
  if (!value.is_object()) {
    return tl::unexpected(mismatch(std::string(typeName) + " object", value));
  }
  return {};
}

// Gives a pointer into `object`, valid only while that object lives and is not changed. A key
// stored with null gives a pointer to a null value; nullptr means the key is absent or `object` is
// not an object.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace KestroveProtocol
