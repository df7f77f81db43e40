#pragma once
// The building blocks of the typed readers: one value of a JSON type, required and optional
// object members, lists and text enumerations. Keys are matched exactly; unknown keys are never
// looked at; an optional member holding null counts as absent; a required one holding null
// fails as a missing value. Every failure names the key path it happened at.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "KestroveProtocol/DecodingError.hpp"
#include "KestroveProtocol/RawText.hpp"
#include "kestrove_core/json/read.hpp"

namespace KestroveProtocol {

using Json = kestrove_core::json::Json;

template <typename T>
using Read = tl::expected<T, DecodingError>;

// How a JSON value is named in type-mismatch texts: "null", "bool", "number", "string",
// "array", "object".
std::string_view jsonTypeName(const Json& value);

Read<std::string> readString(const Json& value);
Read<bool> readBool(const Json& value);
// Any JSON number, as a 64-bit float.
Read<double> readDouble(const Json& value);
// A whole number that fits; a number with a fraction part of zero counts as whole.
Read<std::int64_t> readInt64(const Json& value);
Read<std::uint32_t> readUInt32(const Json& value);
Read<std::vector<std::string>> readStringList(const Json& value);
// Fails unless `value` is an object; `typeName` names the record that was expected.
Read<void> requireObject(const Json& value, std::string_view typeName);

template <typename E>
Read<E> readRawText(const Json& value) {
  auto text = readString(value);
  if (!text) return tl::unexpected(std::move(text.error()));
  if (auto e = fromRawValue<E>(*text)) return *e;
  return tl::unexpected(DecodingError::dataCorrupted("Cannot initialize " +
                                                     std::string(RawTextTable<E>::typeName) +
                                                     " from invalid String value " + *text));
}

// The member `key` of `object`, or nullptr when it is absent.
const Json* member(const Json& object, std::string_view key);

// A required member read with `reader` (a callable from const Json& to Read<T>).
template <typename Reader>
auto readRequired(const Json& object, std::string_view key, Reader&& reader)
    -> decltype(reader(object)) {
  const Json* v = member(object, key);
  if (!v) return tl::unexpected(DecodingError::keyNotFound(std::string(key)));
  if (v->is_null()) {
    return tl::unexpected(DecodingError::valueNotFound("a value").within(std::string(key)));
  }
  auto r = reader(*v);
  if (!r) return tl::unexpected(std::move(r.error()).within(std::string(key)));
  return r;
}

// An optional member: absent or null give none.
template <typename Reader>
auto readOptional(const Json& object, std::string_view key, Reader&& reader)
    -> Read<std::optional<typename decltype(reader(object))::value_type>> {
  const Json* v = member(object, key);
  if (!v || v->is_null()) return std::nullopt;
  auto r = reader(*v);
  if (!r) return tl::unexpected(std::move(r.error()).within(std::string(key)));
  return std::optional(std::move(*r));
}

// An array whose elements are each read with `reader`.
template <typename Reader>
auto readList(const Json& value, Reader&& reader)
    -> Read<std::vector<typename decltype(reader(value))::value_type>> {
  using T = typename decltype(reader(value))::value_type;
  if (!value.is_array()) {
    return tl::unexpected(DecodingError::typeMismatch("array", std::string(jsonTypeName(value))));
  }
  std::vector<T> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto r = reader(value[i]);
    if (!r) return tl::unexpected(std::move(r.error()).within(std::to_string(i)));
    out.push_back(std::move(*r));
  }
  return out;
}

// A list member that may be absent or null: then the empty list.
template <typename Reader>
auto readListOrEmpty(const Json& object, std::string_view key, Reader&& reader)
    -> decltype(readList(object, reader)) {
  const Json* v = member(object, key);
  if (!v || v->is_null()) return {};
  auto r = readList(*v, reader);
  if (!r) return tl::unexpected(std::move(r.error()).within(std::string(key)));
  return r;
}

}  // namespace KestroveProtocol
