#pragma once
// Thin helpers over the tree-sitter node API, reading texts from the source the tree was
// parsed from.

#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

namespace kestrove_core::shell::syntax {

inline std::string_view kind(TSNode n) { return ts_node_type(n); }
inline bool is_named(TSNode n) { return ts_node_is_named(n); }
inline bool is_error(TSNode n) { return ts_node_symbol(n) == static_cast<TSSymbol>(-1); }
inline bool is_missing(TSNode n) { return ts_node_is_missing(n); }
inline bool is_bad(TSNode n) { return is_error(n) || is_missing(n); }
inline std::uint32_t start(TSNode n) { return ts_node_start_byte(n); }
inline std::uint32_t end(TSNode n) { return ts_node_end_byte(n); }

inline std::string_view text(std::string_view source, TSNode n) {
  const std::size_t b = std::min<std::size_t>(start(n), source.size());
  const std::size_t e = std::min<std::size_t>(std::max<std::size_t>(end(n), b), source.size());
  return source.substr(b, e - b);
}

// All children (named and anonymous) in order; a cursor keeps this linear in their number.
inline std::vector<TSNode> children(TSNode n) {
  std::vector<TSNode> out;
  TSTreeCursor cursor = ts_tree_cursor_new(n);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      out.push_back(ts_tree_cursor_current_node(&cursor));
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return out;
}

inline std::vector<TSNode> named_children(TSNode n) {
  std::vector<TSNode> out;
  for (TSNode c : children(n)) {
    if (is_named(c)) out.push_back(c);
  }
  return out;
}

// A "$" written right against a double-quoted string: the two are one locale string `$"…"`,
// whose word is the string's.
inline bool is_locale_marker(TSNode dollar, TSNode next) {
  return !is_named(dollar) && kind(dollar) == "$" && kind(next) == "string" &&
         end(dollar) == start(next);
}

inline TSNode field(TSNode n, std::string_view name) {
  return ts_node_child_by_field_name(n, name.data(), static_cast<std::uint32_t>(name.size()));
}

}  // namespace kestrove_core::shell::syntax
