#pragma once

#include <string>

#include "kestrove_core/model/action.hpp"

namespace kestrove::hook {

// A shell action for a command text: its argv tree and obfuscation flags from the parser, or,
// when the text does not parse, an "unparsed" tree holding the text (the engine then judges
// the unparsed command; the parse error itself is not shown).
kestrove_core::model::action::Shell shell_action(const std::string& command, const std::string& cwd);

}  // namespace kestrove::hook
