/*
 * Builds an agent's hook command line and recognises such a line again later. Both directions hang
 * on the agent's ending, which separates the program from whatever follows it. Recognition needs
 * only the program's last path component, so it strips the outer quotes and leaves escaped quotes
 * inside the path as they are.
 */
#include "integration/hook_command.hpp"

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/text/utf8.hpp"

namespace kestrove::install {
namespace {

bool shell_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '/' || c == '-';
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string hook_command(std::string_view program, Agent agent) {
  std::string text = kestrove_core::paths::display(program);
  bool plain = true;
  // An empty program has no unsafe character, so it stays unquoted and the result is just the
  // ending.
  for (char c : text) plain = plain && shell_safe(c);
  std::string out;
  if (plain) {
    out = std::move(text);
  } else {
    // POSIX single quotes; a quote inside ends them, adds an escaped quote and reopens them.
    out.push_back('\'');
    for (char c : text) {
      if (c == '\'') {
        out.append("'\\''");
      } else {
        out.push_back(c);
      }
    }
    out.push_back('\'');
  }
  out.append(hook_ending(agent));
  return out;
}

bool is_kestrove_command(std::string_view command, Agent agent) {
  std::string_view ending = hook_ending(agent);
  std::size_t at = command.find(ending);
  if (at == std::string_view::npos) return false;
  std::string_view rest = command.substr(at + ending.size());
  if (agent == Agent::Cursor) {
    // The blank after "--event" is part of the match, so a bare " --event" or " --eventx" is
    // refused.
    if (!rest.empty() && !rest.starts_with(" --event ")) return false;
  } else if (!rest.empty()) {
    return false;
  }
  std::string_view program = trim(command.substr(0, at));
  // The size check keeps a lone quote from counting as both the opening and the closing one.
  if (program.size() > 1 && program.front() == '\'' && program.back() == '\'') {
    program = program.substr(1, program.size() - 2);
  }
  auto name = kestrove_core::paths::file_name(program);
  if (!name || !kestrove_core::text::is_utf8(*name)) return false;
  return *name == "kestrove" || *name == "kestrove.exe";
}

}  // namespace kestrove::install
