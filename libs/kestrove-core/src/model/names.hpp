/*
 * An enumerator's value is its index in the name table, in both directions. A table must therefore
 * list its names in enumerator order, starting at 0, with no gaps; name_from_json only adds a type
 * check before parse_name.
 */
#pragma once
// Reading and writing the enumerations of the records by their exact names.

#include <array>
#include <string_view>

#include <tl/expected.hpp>

#include "kestrove_core/json/errors.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_core/model/error.hpp"

namespace kestrove_core::model {

template <typename E, std::size_t N>
tl::expected<E, Error> parse_name(std::string_view text,
                                  const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return tl::unexpected(Error{json::unknown_variant(text, names)});
}

template <typename E, std::size_t N>
tl::expected<E, Error> name_from_json(const json::Json& v,
                                      const std::array<std::string_view, N>& names) {
  if (!v.is_string()) return tl::unexpected(Error{json::invalid_type(v, "a string")});
  return parse_name<E>(v.get_ref<const std::string&>(), names);
}

template <typename E, std::size_t N>
std::string_view name_of(E value, const std::array<std::string_view, N>& names) {
  // at() throws std::out_of_range for a value beyond the table, where [] would read past its end.
  return names.at(static_cast<std::size_t>(value));
}

}  // namespace kestrove_core::model
