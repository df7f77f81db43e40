#pragma once
// The one glob translator of the program: shell-style globs become PCRE2 sources, compiled
// through the regex wrapper. Path globs and the engine's command and MCP globs differ only in
// the dialect switches.
//
// Syntax: "?" one character, "*" any run of characters, "[...]" a class (ranges; "!" or "^"
// first negates; "]" first is a member), "{a,b}" alternatives (empty ones dropped, no nesting),
// "\" escapes the next character. With `literal_separator`, "?" and "*" never match "/", and
// "**" as a whole component matches any number of components: "**/x" also matches "x" at the
// top, "x/**" everything below x (not x itself), "x/**/y" also "x/y". A "**" that is not a
// whole component is a single "*". A glob always matches the whole text.

#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace kestrove_core::paths::glob {

struct Dialect {
  bool literal_separator = true;
  bool case_insensitive = false;
};

// The regex source for one glob, without anchors or flags; or the reason it is not a glob
// (an unclosed class or group, a nested group, a bad range, a "\" at the very end, text
// that is not UTF-8). Every source it returns compiles.
tl::expected<std::string, std::string> translate(std::string_view glob, const Dialect& dialect);

// `text` with a backslash put before every glob syntax character (* ? [ ] { } and the
// backslash itself), so that the glob matches exactly this text.
std::string escape(std::string_view text);

// One regex source matching a whole text when any of the translated globs does; with no
// globs, a source that matches nothing.
std::string set_source(std::span<const std::string> translated, const Dialect& dialect);

}  // namespace kestrove_core::paths::glob
