/*
 * Converts scalar values of a parsed YAML document into C++ types and words the errors for values
 * that don't fit. Each reader first checks the kind and, where it matters, the resolved type, then
 * works on the scalar's text; failures go through Value::fail, which adds path and position. An
 * "invalid type" error means the value has the wrong form, an "invalid value" error means an
 * integer is out of range. The detail functions serve mapping readers: field_index matches one key
 * against the declared fields, and missing_field names what is absent, both using a bit set of
 * fields seen.
 */
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "kestrove_core/json/errors.hpp"
#include "kestrove_core/yaml/reader.hpp"

namespace kestrove_core::yaml {
namespace {

// Parses a core-schema integer's digits (sign handled by the caller).
bool parse_magnitude(std::string_view s, std::uint64_t& out) {
  // The prefix picks the base and is cut off, because from_chars does not accept "0o" or "0x"
  // itself.
  int base = 10;
  if (s.starts_with("0o")) {
    base = 8;
    s.remove_prefix(2);
  } else if (s.starts_with("0x")) {
    base = 16;
    s.remove_prefix(2);
  }
  // Success needs the whole text consumed and the number to fit 64 bits: 18446744073709551615
  // passes, one more fails.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

// Containers are named by kind alone; scalars also quote their text, and strings are printed in
// escaped debug form so control characters stay visible.
std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Sequence:
      return "sequence";
    case Kind::Mapping:
      return "map";
    case Kind::Scalar:
      break;
  }
  switch (v.type()) {
    case ScalarType::Null:
      return "null";
    case ScalarType::Bool:
      return fmt::format("boolean `{}`", v.text());
    case ScalarType::Int:
      return fmt::format("integer `{}`", v.text());
    case ScalarType::Float:
      return fmt::format("floating point `{}`", v.text());
    case ScalarType::String:
      break;
  }
  return fmt::format("string {:?}", v.text());
}

Error invalid_type(const Value& v, std::string_view expected) {
  return v.fail(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

// Any scalar will do, whatever type it resolved to: a plain 12 gives "12" and ~ gives "~", not an
// empty string.
tl::expected<std::string, Error> read_text(const Value& v) {
  if (!v.is_scalar()) return tl::unexpected(invalid_type(v, "a string"));
  return std::string(v.text());
}

tl::expected<bool, Error> read_bool(const Value& v) {
  if (!v.is_scalar() || v.type() != ScalarType::Bool) {
    return tl::unexpected(invalid_type(v, "a boolean"));
  }
  // A Bool scalar is one of six spellings of true and false, so its first letter decides.
  return v.text()[0] == 't' || v.text()[0] == 'T';
}

tl::expected<std::uint64_t, Error> read_u64(const Value& v) {
  if (!v.is_scalar() || v.type() != ScalarType::Int) return tl::unexpected(invalid_type(v, "u64"));
  std::string_view t = v.text();
  // Reading t[0] relies on the Int type, which is only resolved for text with at least one digit.
  bool negative = t[0] == '-';
  if (t[0] == '-' || t[0] == '+') t.remove_prefix(1);
  std::uint64_t n = 0;
  if (!parse_magnitude(t, n)) {
    return tl::unexpected(
        v.fail(fmt::format("invalid value: integer `{}`, expected u64", v.text())));
  }
  // "-0" is accepted as 0, while "-1" is refused as a wrong type rather than as out of range.
  if (negative && n != 0) return tl::unexpected(invalid_type(v, "u64"));
  return n;
}

tl::expected<std::uint32_t, Error> read_u32(const Value& v) {
  auto n = read_u64(v);
  // The u64 error names the wrong target type, so it is never passed on. Its message prefix tells
  // which of the two u32 errors to build.
  if (!n && n.error().message.find("invalid type") == 0) {
    return tl::unexpected(invalid_type(v, "u32"));
  }
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) {
    return tl::unexpected(
        v.fail(fmt::format("invalid value: integer `{}`, expected u32", v.text())));
  }
  return static_cast<std::uint32_t>(*n);
}

tl::expected<double, Error> read_f64(const Value& v) {
  if (!v.is_scalar() || (v.type() != ScalarType::Int && v.type() != ScalarType::Float)) {
    return tl::unexpected(invalid_type(v, "f64"));
  }
  std::string_view t = v.text();
  bool negative = t[0] == '-';
  // The sign is removed up front because from_chars rejects a leading '+', and so that the .inf
  // and prefixed forms below need no signed variants.
  if (t[0] == '-' || t[0] == '+') t.remove_prefix(1);
  double out = 0;
  if (t == ".nan" || t == ".NaN" || t == ".NAN") {
    out = std::numeric_limits<double>::quiet_NaN();
  } else if (t == ".inf" || t == ".Inf" || t == ".INF") {
    out = std::numeric_limits<double>::infinity();
  } else if (t.starts_with("0o") || t.starts_with("0x")) {
    // Prefixed integers go through 64 bits, so 0x1F reads as 31.0 and a larger magnitude is
    // refused. Above 2^53 the conversion may round.
    std::uint64_t n = 0;
    if (!parse_magnitude(t, n)) return tl::unexpected(invalid_type(v, "f64"));
    out = static_cast<double>(n);
  } else {
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    // Out of range reads as infinity, as YAML's float type would have it.
    if (ec == std::errc::result_out_of_range) {
      out = std::numeric_limits<double>::infinity();
    } else if (ec != std::errc() || end != t.data() + t.size()) {
      return tl::unexpected(invalid_type(v, "f64"));
    }
  }
  return negative ? -out : out;
}

// Returns the position of the scalar's text in names. The match is exact and case-sensitive and
// ignores the scalar's type, so quoted and plain spellings are equal.
tl::expected<std::size_t, Error> read_name_index(const Value& v,
                                                 std::span<const std::string_view> names) {
  if (!v.is_scalar()) {
    return tl::unexpected(invalid_type(v, fmt::format("{}", json::expected_one_of(names))));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == v.text()) return i;
  }
  return tl::unexpected(v.fail(json::unknown_variant(v.text(), names)));
}

namespace detail {

// Finds which declared field the i-th key names. Bit k of seen stands for fields.keys[k], so at
// most 64 fields can be declared; the caller sets the bit after a successful return.
tl::expected<std::size_t, Error> field_index(const Value& map, std::size_t i, const Fields& fields,
                                             std::uint64_t seen) {
  Value key = map.key(i);
  if (!key.is_scalar()) return tl::unexpected(invalid_type(key, "a field name"));
  for (std::size_t k = 0; k < fields.keys.size(); ++k) {
    if (fields.keys[k] != key.text()) continue;
    if (seen & (std::uint64_t{1} << k)) {
      return tl::unexpected(key.fail(json::duplicate_field(key.text())));
    }
    return k;
  }
  return tl::unexpected(key.fail(json::unknown_field(key.text(), fields.keys)));
}

// Reports the first required field, in declaration order, whose bit is not in seen. With required
// 0b101 and seen 0b001, k = 2 is named. The plain message at the end is reached only if nothing
// required is absent.
Error missing_field(const Value& map, const Fields& fields, std::uint64_t seen) {
  for (std::size_t k = 0; k < fields.keys.size(); ++k) {
    std::uint64_t bit = std::uint64_t{1} << k;
    if ((fields.required & bit) && !(seen & bit))
      return map.fail(json::missing_field(fields.keys[k]));
  }
  return map.fail("missing field");
}

}  // namespace detail
}  // namespace kestrove_core::yaml
