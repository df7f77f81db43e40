/*
 * Finds members of a JSON object and converts values to integers or strings, answering with an
 * error text, never a clamped or rounded number, when the type or range does not fit.
 */
#include "online/json_fields.hpp"

#include <fmt/format.h>

#include <limits>

#include "kestrove_core/json/errors.hpp"

namespace kestrove::online::fields {

namespace {

template <typename T>
tl::expected<T, std::string> to_integer(const Json& value, std::string_view name) {
  // Unsigned values go first because the signed test below accepts them too. 9223372036854775808
  // therefore fails here for an i64 instead of wrapping to a negative number.
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n);
    return tl::unexpected(fmt::format("invalid value: integer `{}`, expected {}", n, name));
  }
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    // Parsed text reaches this branch only with a negative number, so the lower bound is enough:
    // -1 is refused as a u32.
    if (n >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) return static_cast<T>(n);
    return tl::unexpected(fmt::format("invalid value: integer `{}`, expected {}", n, name));
  }
  return tl::unexpected(kestrove_core::json::invalid_type(value, name));
}

}  // namespace

const Json* find(const Json& object, std::string_view key) {
  // The pointer refers into `object` and is good only while that object lives unchanged.
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

tl::expected<std::uint32_t, std::string> to_u32(const Json& value) {
  return to_integer<std::uint32_t>(value, "u32");
}

tl::expected<std::int64_t, std::string> to_i64(const Json& value) {
  return to_integer<std::int64_t>(value, "i64");
}

tl::expected<std::string, std::string> to_string(const Json& value) {
  if (!value.is_string())
    return tl::unexpected(kestrove_core::json::invalid_type(value, "a string"));
  return value.get<std::string>();
}

}  // namespace kestrove::online::fields
