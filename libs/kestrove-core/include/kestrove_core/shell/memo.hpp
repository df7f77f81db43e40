#pragma once
// One command text is read by several checks in turn (the action builder, the rule matcher, the
// risk features, the script scan); each would parse it again. `parse_memo` gives the result of
// `parse` for the text this thread parsed last without parsing it again.

#include <string_view>
#include <tl/expected.hpp>

#include "kestrove_core/shell/error.hpp"
#include "kestrove_core/shell/tree.hpp"

namespace kestrove_core::shell {

// The same as `parse(text)` (a copy of the tree, or the same error); a repeat of this thread's
// last text is not parsed again.
tl::expected<CommandTree, ParseError> parse_memo(std::string_view text);

}  // namespace kestrove_core::shell
