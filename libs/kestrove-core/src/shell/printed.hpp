#pragma once
// What a command writes to its standard output when its words alone tell: echo, printf and cat
// of a here-document or here-string. Lowering reads it where such a command feeds a shell.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrove_core/shell/tree.hpp"

namespace kestrove_core::shell::printed {

struct Printed {
  bool known = false;  // false: the text depends on expansions, escapes or unknown directives
  std::string text;
};

// The text `command` prints, or nothing when it is not one of the commands above (cat of a
// file, printf -v, any other program).
std::optional<Printed> printed_text(const SimpleCommand& command);

// The redirect that last replaces the command's standard input, if any.
const Redirect* stdin_redirect(const SimpleCommand& command);

// The text a command reads on its standard input when a here-document or here-string gives it;
// nothing when its input is not one of those.
std::optional<Printed> stdin_text(const SimpleCommand& command);

// The words xargs makes of `text` by default (blank-separated), or nothing when the text holds
// quotes or backslashes, which xargs reads its own way.
std::optional<std::vector<std::string>> xargs_words(std::string_view text);

}  // namespace kestrove_core::shell::printed
