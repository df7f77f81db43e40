#pragma once
// What a command substitution's body prints when its words alone tell: the text printers
// write, and the paths that path tools print for paths they are given (realpath, readlink -f,
// dirname, basename, ls -d, pwd after cd). The judge resolves such a path where it is used.

#include <optional>
#include <string>

#include "kestrove_core/shell/tree.hpp"

namespace kestrove_core::shell::printed {

struct Output {
  std::string text;
  bool context = false;  // holds the request's own $HOME, $PWD or $USER, known where it runs
};

std::optional<Output> substitution_output(const Node& body);

}  // namespace kestrove_core::shell::printed
