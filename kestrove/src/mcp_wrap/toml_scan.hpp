#pragma once
// Where each key and value of a TOML document sits in its text, so that an edit can replace
// single values and keep every other byte. The text has been accepted by a full TOML parser
// first; the scanner still refuses, rather than guesses at, anything it does not recognise.

#include <cstddef>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace kestrove::mcp_wrap::toml {

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last byte
};

// One part of a dotted key: its name with escapes decoded, and its text with any quotes.
struct KeyPart {
  std::string name;
  Span span;
};

enum class ValueKind { String, Array, InlineTable, Other };

struct KeyValue {
  std::vector<KeyPart> key;  // the dotted key as written, relative to its table
  Span value;
  ValueKind kind = ValueKind::Other;
  std::vector<KeyValue> members;  // an inline table's own pairs, in order
  // For a pair on a line of its own: where that line starts, and just past the line ending
  // that closes it (the end of the text when there is none).
  std::size_t line_begin = 0;
  std::size_t line_end = 0;
};

// The pairs under one table header, or before the first header (the root, no path).
struct Section {
  std::vector<std::string> header;
  bool array = false;  // [[header]]: an element of an array of tables
  std::vector<KeyValue> entries;
};

struct Layout {
  std::vector<Section> sections;  // in text order
};

// The layout of the whole text, or what could not be read and where.
tl::expected<Layout, std::string> scan(std::string_view text);

}  // namespace kestrove::mcp_wrap::toml
