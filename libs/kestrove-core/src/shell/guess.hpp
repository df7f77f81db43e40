#pragma once
// What a program the judge has no row for runs when it is given a command: a word of its that
// names a known program begins a command with the words after it (fakeroot make, docker exec
// c rm …), and the value of an option through which programs commonly take command text
// (-c, -e, -x, --command, …) is read as shell text.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kestrove_core/shell/tree.hpp"

namespace kestrove_core::shell::guess {

// Whether the judge knows what the program of this name does with its words: a row of the
// program table that names files or of the wrapper table, a shell, an interpreter, or a
// program whose danger is its name (kill, systemctl, kestrove).
bool known_program(std::string_view name);

// Whether a program is one whose words are guessed at: it has no row, is no shell and no
// interpreter (an interpreter runs its script, not its words).
bool guessed(std::string_view program);

// The first word that names a known program: where the command it runs begins.
std::optional<std::size_t> command_word(std::span<const Word> args);

// A command text given as an option's value: the word holding it and where in it it starts.
struct Text {
  std::size_t at = 0;
  std::size_t from = 0;
};

// Every fixed option value of the usual command-text options (-c, -e, -x, -ex, --command,
// --exec, --execute, --eval).
std::vector<Text> command_texts(std::span<const Word> args);

}  // namespace kestrove_core::shell::guess
