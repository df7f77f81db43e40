// The command-line parser over arbitrary words: the input is split at NUL bytes into the
// words after the program name. Every input must end in a record or a clean stop.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/grammar.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args = {"kestrove"};
  std::string word;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(word);
  if (args.size() > 64) return 0;
  const auto result = kestrove::cli::parse_command_line(args);
  if (!result && result.error().status != 0 && result.error().status != 2) __builtin_trap();
  return 0;
}
