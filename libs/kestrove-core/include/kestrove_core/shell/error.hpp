#pragma once
// The one error type of shell parsing: where the command text stopped making sense, and why.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrove_core::shell {

enum class ParseErrorKind { Syntax, Nested, NulByte, Internal };
inline constexpr std::array<std::string_view, 4> kParseErrorKindNames = {"syntax", "nested",
                                                                         "nul_byte", "internal"};

std::string_view name(ParseErrorKind kind);

struct ParseError {
  ParseErrorKind kind = ParseErrorKind::Syntax;
  std::string message;
  std::uint64_t offset = 0;  // byte offset into the parsed text, never beyond its length
  std::uint64_t line = 1;    // 1-based
  std::uint64_t column = 1;  // 1-based, in characters

  // Clamps `offset` to the text and works out line and column from it.
  static ParseError make(ParseErrorKind kind, std::string_view source, std::uint64_t offset,
                         std::string message);

  // "shell parse error (syntax) at 3:5: missing `fi`"
  std::string to_string() const;

  bool operator==(const ParseError&) const = default;
};

}  // namespace kestrove_core::shell
