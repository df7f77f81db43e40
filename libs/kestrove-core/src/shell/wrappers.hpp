#pragma once
// The wrapper table: programs that run a command given in their own words (nice, sudo,
// timeout, uv run, strace, tmux new, script -c, ...), one row each, and the reading of a
// wrapper's words that finds the command in them. The rows are in wrappers.cpp.

#include <cstddef>
#include <span>
#include <string_view>

#include "kestrove_core/shell/tree.hpp"

namespace kestrove_core::shell::wrappers {

struct Row;

// Where the command a wrapper runs stands among its words.
struct Runs {
  enum class Kind : unsigned char {
    Nothing,  // the words run no command (none is given, or an option says it runs none)
    Words,    // the words from `at` on: the program and its arguments
    Text,     // the words from `at` on, joined by blanks: one command text for a shell
    String,   // the text of word `at` from byte `from` on: a command text for a shell
  };
  Kind kind = Kind::Nothing;
  std::size_t at = 0;
  std::size_t from = 0;
  // NAME=value words in front of the program are set for it (env, sudo).
  bool assignments = false;
};

// The row of a program name; nothing when the table has none.
const Row* find(std::string_view program);

// What a wrapper of `row` given these words runs.
Runs read(const Row& row, std::span<const Word> args);

}  // namespace kestrove_core::shell::wrappers
