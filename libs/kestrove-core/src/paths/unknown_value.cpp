// Expansions in a path's text whose value the judge cannot compute.
#include <array>

#include "kestrove_core/paths/extract.hpp"

namespace kestrove_core::paths::extract {

std::size_t unknown_value_at(std::string_view text) {
  // Known where the action runs: the request's own home, working folder and user.
  static constexpr std::array<std::string_view, 6> kKnown = {"$HOME", "${HOME}", "$PWD",
                                                             "${PWD}", "$USER",  "${USER}"};
  const auto name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (std::size_t i = text.find_first_of("$`"); i != std::string_view::npos;
       i = text.find_first_of("$`", i)) {
    if (text[i] == '`') return i;
    const std::string_view rest = text.substr(i);
    std::size_t known = 0;
    for (std::string_view k : kKnown) {
      if (rest.starts_with(k) &&
          (k.back() == '}' || rest.size() == k.size() || !name_char(rest[k.size()]))) {
        known = k.size();
        break;
      }
    }
    // A "$" that starts no expansion is itself.
    if (known == 0 && (rest.size() == 1 || (!name_char(rest[1]) && rest[1] != '{' &&
                                            rest[1] != '(' && rest[1] != '!' && rest[1] != '@' &&
                                            rest[1] != '*' && rest[1] != '#' && rest[1] != '?' &&
                                            rest[1] != '$' && rest[1] != '-'))) {
      known = 1;
    }
    if (known == 0) return i;
    i += known;
  }
  return std::string_view::npos;
}

}  // namespace kestrove_core::paths::extract
