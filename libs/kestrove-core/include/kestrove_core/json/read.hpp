#pragma once
// Strict JSON reading for every outside JSON input (hook payloads, socket lines, config files).

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace kestrove_core::json {

using Json = nlohmann::ordered_json;

// A reading failure: `message` is the reader's description without the position, which
// `to_string` appends the way every JSON message of the program shows it.
struct JsonError {
  std::string message;
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // 1-based, counted in characters
  std::string to_string() const;  // "{message} at line {line} column {column}"
};

// Nesting deeper than this is refused, so that no input can exhaust the stack of a
// later recursive walk (printing, conversion).
inline constexpr std::size_t kMaxDepth = 512;

// Parses exactly one JSON document (white space around it allowed). Object keys keep their
// order; a key repeated in one object is refused ("duplicate field `k`"), as are invalid
// UTF-8, trailing text and nesting beyond `max_depth`.
tl::expected<Json, JsonError> parse_strict(std::string_view text, std::size_t max_depth = kMaxDepth);

// Line and column (both 1-based, column in characters) of a byte offset into `text`.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset);

}  // namespace kestrove_core::json
