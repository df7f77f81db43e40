#pragma once
// Parameter expansion as bash does it, on a value that is known: `${name…}` read into its
// parts, and the operator applied. Pure text work; the caller finds the value.

#include <optional>
#include <string>
#include <string_view>

namespace kestrove_core::shell::parameter {

// The parts of one `${…}`, as written between the braces.
struct Expansion {
  bool length = false;    // ${#name}
  bool indirect = false;  // ${!name…}: the value names the variable to expand
  std::string_view name;  // a variable name, a run of digits or one special character
  bool has_subscript = false;
  std::string_view subscript;  // between the brackets of ${name[…]}
  // The operator: "" (none), ":-", "-", ":=", "=", ":+", "+", ":?", "?", "#", "##", "%",
  // "%%", "/", "//", "/#", "/%", ":" (substring), "^", "^^", ",", ",,", "~", "~~", "@", or
  // "*" for ${!prefix*} and ${!prefix@}.
  std::string_view op;
  std::string_view word;  // the rest, as written
};

// Reads the text between "${" and "}"; nothing for a form bash refuses or this reader does
// not know.
std::optional<Expansion> read(std::string_view inner);

// Whether the expansion's operator needs the variable's value to give its result (every
// operator but the default and alternative forms, which also need to know whether it is set).
bool uses_value(const Expansion& expansion);

// The result of the expansion's operator on `value` (nothing: the variable is unset), or
// nothing when it cannot be told from the text alone: a word with expansions or quotes this
// reader does not follow, an arithmetic offset, an extended pattern, an error.
// Indirection and subscripts are the caller's: `value` is what they led to.
std::optional<std::string> apply(const Expansion& expansion, std::optional<std::string_view> value);

// `text` with every ${NAME…} and $NAME of `name` replaced by its expansion on `value`; the
// text unchanged where one cannot be told. Cheap when the text holds no such expansion.
std::string expand_known(std::string_view text, std::string_view name, std::string_view value);

// Single quotes around `text`, as ${x@Q} writes a value.
std::string quoted(std::string_view text);

}  // namespace kestrove_core::shell::parameter
