#pragma once
// Enumerations that travel as bare JSON strings. Each specialises RawTextTable with its type
// name and its texts in declaration order; the helpers below give the text of a case, the
// case of a text (matched exactly, case included) and all cases.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace KestroveProtocol {

template <typename E>
struct RawTextTable;  // static constexpr std::string_view typeName; static constexpr std::array
                      // names;

template <typename E>
constexpr std::string_view rawValue(E e) {
  return RawTextTable<E>::names[static_cast<std::size_t>(e)];
}

template <typename E>
constexpr std::optional<E> fromRawValue(std::string_view text) {
  const auto& names = RawTextTable<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <typename E>
constexpr auto allCases() {
  constexpr std::size_t n = RawTextTable<E>::names.size();
  std::array<E, n> cases{};
  for (std::size_t i = 0; i < n; ++i) cases[i] = static_cast<E>(i);
  return cases;
}

}  // namespace KestroveProtocol
