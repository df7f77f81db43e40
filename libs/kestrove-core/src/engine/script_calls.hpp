#pragma once
// The calls by which interpreter code deletes files or starts programs with a list of words,
// read from the code's text: what each deletes (and whether with all below it), and the
// command each starts, so that they are judged as the same deletes and commands made from a
// shell.

#include <string>
#include <string_view>
#include <vector>

namespace kestrove_core::engine::scripts {

enum class Language { Python, Node, Ruby, Perl, Php, Other };

struct CodeDelete {
  std::string path;  // as the code writes it; "~" for the home folder named by a call
  bool recursive = false;
  bool operator==(const CodeDelete&) const = default;
};

// The paths that delete calls with a literal first argument name, call by call.
std::vector<CodeDelete> code_deletes(Language language, std::string_view code);

// The commands (as shell text) that calls starting a program from a list of literal words
// run: subprocess.run(["make", "test"]), system("make", "test"), spawnSync("make", ["test"]),
// os.execvp("make", ["make", "test"]); and backquoted commands in Ruby and Perl.
std::vector<std::string> started_word_lists(Language language, std::string_view code);

}  // namespace kestrove_core::engine::scripts
