/*
 * Keeps each thread's last text and its parse result, failures included, so that repeating the
 * same text returns a copy without parsing again.
 */
#include "kestrove_core/shell/memo.hpp"

#include <optional>
#include <string>

#include "kestrove_core/shell/parse.hpp"

namespace kestrove_core::shell {

tl::expected<CommandTree, ParseError> parse_memo(std::string_view text) {
  struct Last {
    std::string text;
    tl::expected<CommandTree, ParseError> result;
  };
  thread_local std::optional<Last> last;
  if (!last || last->text != text) last = Last{std::string(text), parse(text)};
  return last->result;
}

}  // namespace kestrove_core::shell
