/*
 * Runs wrapper_folder over a table of programs and their option words, comparing the text of the
 * folder found or expecting none. The rows cover separate, attached and abbreviated spellings,
 * repeats, and a program without a table row.
 */
#include "shell/wrapper_folder.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrove_core::shell::unwrap {
namespace {

TEST(WrapperFolder, TheFolderAWrappersOwnOptionsName) {
  constexpr char kEnvShort[] = {'u', 'C', 'S'};
  constexpr std::string_view kEnvLong[] = {"unset", "chdir", "split-string"};
  const OptionSpec env{kEnvShort, kEnvLong};
  // With an empty spec the folder option is still found, because its spelling comes from the
  // program's row and not from the spec.
  const OptionSpec none{};
  const struct {
    const char* program;
    std::vector<const char*> own;
    OptionSpec spec;
    const char* want;  // nullptr: none
  } cases[] = {
      {"env", {"-C", "/a"}, env, "/a"},
      {"env", {"-iC/a"}, env, "/a"},
      {"env", {"--chdir=/a"}, env, "/a"},
      {"env", {"--ch", "/a"}, env, "/a"},
      {"env", {"-C", "/a", "-C", "b"}, env, "b"},
      // A value of another option is never read as one.
      {"env", {"-uC", "X"}, env, nullptr},
      {"env", {"-u", "-C"}, env, nullptr},
      {"env", {"-i"}, env, nullptr},
      {"sudo", {"-D", "/a"}, none, "/a"},
      {"unshare", {"--wd=/a"}, none, "/a"},
      {"unshare", {"-w", "/a"}, none, "/a"},
      {"conda", {"run", "--cwd", "/a"}, none, "/a"},
      {"uvx", {"--directory", "/a"}, none, "/a"},
      {"nice", {"-C", "/a"}, none, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<Word> own;
    for (const char* w : c.own) own.push_back(Word::literal(w));
    const std::optional<Word> got = wrapper_folder(c.program, own, c.spec);
    if (c.want == nullptr) {
      EXPECT_FALSE(got) << c.program << " " << (got ? got->text : "");
    } else {
      // ASSERT leaves the test at once on failure, so the line below never reads through an empty
      // optional.
      ASSERT_TRUE(got) << c.program << " " << c.want;
      EXPECT_EQ(got->text, c.want) << c.program;
    }
  }
}

}  // namespace
}  // namespace kestrove_core::shell::unwrap
