#pragma once
// Parsing a shell command text into the command tree, through the bash grammar.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "kestrove_core/shell/error.hpp"
#include "kestrove_core/shell/tree.hpp"

namespace kestrove_core::shell {

// Variable name to the literal value it was last assigned, as lowering meets assignments.
using Variables = std::map<std::string, std::string, std::less<>>;

struct Lowered {
  Node root;
  ObfuscationFlags flags;     // as the lowering set them
  bool unknown_code = false;  // CommandTree::unknown_code
};

// Parses `text` (never evaluates it) into the command tree with its obfuscation flags.
// Each thread keeps its own parser; any thread may call this.
tl::expected<CommandTree, ParseError> parse(std::string_view text);

// The lowering entry used for nested command strings: `depth` is 0 for the outermost text.
tl::expected<Lowered, ParseError> parse_depth(std::string_view text, std::uint32_t depth,
                                              const Variables& variables);

}  // namespace kestrove_core::shell
