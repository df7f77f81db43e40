/*
 * Turns a byte offset in shell source into a parse error with a line and a column, both counted
 * from 1, and formats it as one line of text.
 */
#include "kestrove_core/shell/error.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kestrove_core/text/utf8.hpp"

namespace kestrove_core::shell {

std::string_view name(ParseErrorKind kind) {
  // The enumerator's value is the index, so the names must stand in the order of the enumerators.
  return kParseErrorKindNames.at(static_cast<std::size_t>(kind));
}

ParseError ParseError::make(ParseErrorKind kind, std::string_view source, std::uint64_t offset,
                            std::string message) {
  ParseError e;
  e.kind = kind;
  e.message = std::move(message);
  // An offset past the end is pulled back to the end of the source.
  e.offset = std::min<std::uint64_t>(offset, source.size());
  const std::string_view before = source.substr(0, e.offset);
  e.line = 1 + static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t last_lf = before.rfind('\n');
  const std::string_view on_line =
      last_lf == std::string_view::npos ? before : before.substr(last_lf + 1);
  e.column = 1 + text::count_chars(on_line);
  return e;
}

std::string ParseError::to_string() const {
  return fmt::format("shell parse error ({}) at {}:{}: {}", name(kind), line, column, message);
}

}  // namespace kestrove_core::shell
