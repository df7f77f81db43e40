#pragma once
// Test support: the words bash gives, for tests that compare the lowering with the shell.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kestrove_core::shell::testing {

// Runs `preamble` and then each of `lines` (each setting the positional words, "set -- …")
// in one bash with C collation, and gives the words each line set; empty when bash could not
// run. The script lives in a folder of this run's own, so two suites at once share nothing.
inline std::vector<std::vector<std::string>> bash_words(const std::string& preamble,
                                                        const std::vector<std::string>& lines) {
  std::string folder = ::testing::TempDir() + "/kestrove_bash_words.XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) return {};
  const std::string script = folder + "/words.sh";
  const std::string output = folder + "/words.out";
  {
    std::ofstream out(script);
    out << preamble << "\n";
    // The count first: printf prints its format once even without arguments.
    for (const std::string& line : lines) {
      out << line << "; printf '%d' $#; printf '<%s>' \"$@\"; echo\n";
    }
  }
  std::vector<std::vector<std::string>> all;
  const std::string run = "LC_ALL=C bash --norc --noprofile " + script + " > " + output;
  if (std::system(run.c_str()) == 0) {
    std::ifstream in(output);
    for (std::string line; all.size() < lines.size() && std::getline(in, line);) {
      std::size_t at = line.find('<');
      const std::size_t count = std::stoul(line.substr(0, at));
      std::vector<std::string> words;
      while (words.size() < count) {
        const std::size_t end = line.find('>', at);
        words.push_back(line.substr(at + 1, end - at - 1));
        at = end + 1;
      }
      all.push_back(std::move(words));
    }
  }
  std::filesystem::remove_all(folder);
  if (all.size() != lines.size()) return {};
  return all;
}

}  // namespace kestrove_core::shell::testing
