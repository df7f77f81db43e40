// Program words and wrapper programs.
#include "shell/lower.hpp"

namespace kestrove_core::shell::lower {

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The NAME of "$NAME" or "${NAME}", or empty when the text is not just that.
std::string_view plain_variable(std::string_view t) {
  std::string_view name;
  if (t.starts_with("${") && t.ends_with("}") && t.size() > 3) {
    name = t.substr(2, t.size() - 3);
  } else if (t.starts_with("$") && t.size() > 1) {
    name = t.substr(1);
  } else {
    return {};
  }
  for (char c : name) {
    if (!is_name_char(c)) return {};
  }
  return name;
}

}  // namespace

void Lower::set_program(SimpleCommand& command, LoweredWord word) {
  const bool computed = !word.substitutions.empty();
  for (Found& f : word.substitutions) {
    command.substitutions.push_back(Substitution{SubstSite::program(), std::move(f.node), f.kind});
  }
  Word program = std::move(word.word);
  if (computed) {
    flags_.eval_dynamic = true;
    command.program = std::move(program);
    return;
  }
  if (program.dynamic) {
    const std::string_view name = plain_variable(program.text);
    if (!name.empty()) {
      if (auto it = variables_.find(name); it != variables_.end()) {
        program.text = it->second;
        flags_.var_indirection = true;
        program.dynamic = false;
      }
    }
  }
  program.text = std::string(normalise_program(program.text));
  if (program.dynamic) {
    if (program.text.find_first_of("$`") != std::string::npos) {
      flags_.var_indirection = true;
    } else {
      program.dynamic = false;
    }
  }
  command.program = std::move(program);
}

Result<Node> Lower::unwrap_command(SimpleCommand command) { return Node(std::move(command)); }

}  // namespace kestrove_core::shell::lower
