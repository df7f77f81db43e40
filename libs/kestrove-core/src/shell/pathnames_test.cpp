/*
 * Checks file name pattern matching in two ways: against bash itself in a real temporary folder,
 * and against a made-up folder map large enough to hit the limits. Both parse a command line, let
 * expand() change the parsed tree in place through two callbacks, one turning a written path into
 * a folder and one listing that folder, and then read the last command's argv.
 */
#include "kestrove_core/shell/pathnames.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kestrove_core/shell/parse.hpp"
#include "shell/bash_words_testing.hpp"

namespace kestrove_core::shell::pathnames {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The words of the last command of `text` after its patterns are matched in `folder`.
Strings expanded(const std::string& text, const std::string& folder) {
  auto tree = parse(text);
  // A failure comes back as a single word. The caller tells it from a real result by size, since
  // even an unmatched pattern gives two words, echo and the pattern.
  if (!tree) return {"unparsed: " + tree.error().to_string()};
  const ResolveFolder resolve = [&](std::string_view written) -> std::optional<std::string> {
    // An empty path stands for the test folder itself; other relative paths are joined to it, so
    // sub becomes folder/sub.
    if (written.empty()) return folder;
    if (written.starts_with('/')) return std::string(written);
    return folder + "/" + std::string(written);
  };
  auto done = expand(*tree, resolve, list_folder);
  if (!done) return {"refused: " + done.error()};
  return tree->simple_commands().back()->argv();
}

// Patterns matched here and by bash (default options, C collation) in the same folder: bash's
// words are the names, or the word itself when nothing matches; ours keep the pattern word in
// front of the names.
TEST(Pathnames, MatchAsBashDoes) {
  // mkdtemp overwrites the X's in place, so it needs this writable string, and dir may copy the
  // name only afterwards.
  std::string made = ::testing::TempDir() + "/kestrove_pathnames.XXXXXX";
  ASSERT_NE(::mkdtemp(made.data()), nullptr);
  const std::string dir = made;
  for (const char* f : {"a.txt", "b.txt", ".hidden", ".h.txt", "sub/c.c", "sub/d.txt",
                        "sub/.e.c", "sp ace.txt", "x[1]", "star*", "deep/er/f.c", "Q.TXT"}) {
    fs::create_directories(fs::path(dir + "/" + f).parent_path());
    std::ofstream(dir + "/" + f) << "x";
  }
  fs::create_symlink(dir + "/sub", dir + "/link");
  const Strings patterns = {
      "*",         "*.txt",       ".*",        "*/*.c",     "sub/*",       "?.txt",
      "[ab].txt",  "[!a].txt",    "[^a].txt",  "*/",        "s*/",         "nomatch*",
      "\\*",       "'*'.txt",     "\"*\"",     "star\\*",   "star*",       "x\\[1]",
      "x[[]1]",    "*/.*",        "sub/.*.c",  ".h*",       "*/*/f.c",     "link/*.c",
      "[[:upper:]]*", "*.TXT",    "sp\\ ace*", "'sp ace'*", "sub/[cd].*",  "*/e*",
      "**",        "./*.txt",     "sub/../*.c", "*[",       "[a",          "a*b*c*",
      "deep/*/*",  "*/*/",        "\"sub\"/*.c",
  };
  Strings lines;
  for (const std::string& p : patterns) lines.push_back("set -- " + p);
  const std::vector<Strings> by_bash =
      shell::testing::bash_words("cd '" + dir + "' || exit 1", lines);
  // The loop uses one index for both lists, so each pattern needs its own result.
  ASSERT_EQ(by_bash.size(), patterns.size());
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const std::string& p = patterns[i];
    Strings bash = by_bash[i];
    Strings ours = expanded("echo " + p, dir);
    ASSERT_GE(ours.size(), 2u) << p << ": " << (ours.empty() ? "" : ours[0]);
    ours.erase(ours.begin());
    // For *.TXT, {*.TXT, Q.TXT} becomes {Q.TXT}. For nomatch* the pattern is the only word left
    // and stays, as in bash.
    if (ours.size() > 1) ours.erase(ours.begin());  // the pattern word stays in front
    if (bash.empty()) bash.push_back(ours.front());
    EXPECT_EQ(ours, bash) << p;
  }
  fs::remove_all(dir);
}

// A made-up file system: the bounds refuse a pattern rather than read or match without end.
TEST(Pathnames, BoundsRefuseAndQuotedOrUnknownWordsAreNotMatched) {
  std::map<std::string, std::vector<Entry>> folders;
  for (int i = 0; i < 5000; ++i) folders["/big"].push_back({"f" + std::to_string(i), false});
  // 300 folders of 300 names make 90,000 entries, over the 65,536 that may be read. The pattern
  // run on them ends in x* while the names start with e, so no match limit can trip first.
  for (int i = 0; i < 300; ++i) {
    folders["/wide"].push_back({"d" + std::to_string(i), true});
    for (int k = 0; k < 300; ++k) {
      folders["/wide/d" + std::to_string(i)].push_back({"e" + std::to_string(k), false});
    }
  }
  // 4,000 names stay under the 4,096 allowed for one pattern, but five such patterns make 20,000,
  // over the 16,384 for one command.
  for (int i = 0; i < 4000; ++i) folders["/mid"].push_back({"m" + std::to_string(i), false});
  folders["/small"] = {{"a", false}, {"b", false}};
  const ListFolder list = [&](const std::string& f) -> std::optional<std::vector<Entry>> {
    auto it = folders.find(f);
    if (it == folders.end()) return std::nullopt;
    return it->second;
  };
  const ResolveFolder resolve = [](std::string_view w) { return std::optional<std::string>(w); };
  const auto run = [&](const std::string& text) -> tl::expected<Strings, std::string> {
    auto tree = parse(text);
    if (!tree) return tl::unexpected(tree.error().to_string());
    auto done = expand(*tree, resolve, list);
    if (!done) return tl::unexpected(done.error());
    return tree->simple_commands().back()->argv();
  };
  auto big = run("ls /big/*");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "a file name pattern matches more than 4096 names");
  auto wide = run("ls /wide/*/x*");
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error(), "file name patterns read more than 65536 folder entries in one command");
  auto many = run("ls /mid/* /mid/* /mid/* /mid/* /mid/*");
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error(), "file name patterns match more than 16384 names in one command");

  EXPECT_EQ(run("ls /small/*"), (Strings{"ls", "/small/*", "/small/a", "/small/b"}));
  // Only the middle word has an unquoted star, so only it gains names; the others lose their
  // quotes or backslash in argv.
  EXPECT_EQ(run("ls '/small/*' \"/small/\"* /small/\\*"),
            (Strings{"ls", "/small/*", "/small/*", "/small/a", "/small/b", "/small/*"}));
  EXPECT_EQ(run("ls $D/* /small/$x*"), (Strings{"ls", "$D/*", "/small/$x*"}));
  // The value of p is matched where $p is unquoted, while "$p" yields the same text unmatched.
  EXPECT_EQ(run("p='/small/*'; ls $p \"$p\""),
            (Strings{"ls", "/small/*", "/small/a", "/small/b", "/small/*"}));
  EXPECT_EQ(run("/small/* x"), (Strings{"*", "x"}));  // only arguments
}

}  // namespace
}  // namespace kestrove_core::shell::pathnames
