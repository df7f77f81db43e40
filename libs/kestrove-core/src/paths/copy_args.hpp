#pragma once
// How cp, mv, ln and install read their words, shared by the path extractor and by what
// follows the links a command makes.

#include <optional>
#include <string_view>
#include <vector>

namespace kestrove_core::paths::extract {

struct CopyArgs {
  std::vector<std::string_view> operands;
  std::optional<std::string_view> target;  // -t, --target-directory
  bool directories = false;                // install -d: every operand is a folder made
  bool recursive = false;                  // cp -r, -R, -a, --recursive, --archive
};

// The operands of cp, mv, ln and install, with the options that take a value skipped (also
// inside a bundle such as -vt DIR).
CopyArgs copy_args(const std::vector<std::string_view>& args, bool install);

// Whether the options before "--" hold one of `letters` in a bundle (up to a letter of
// `valued`, whose value is the rest of the word or the next one), or a long option of `longs`
// or an abbreviation of one.
bool has_option(const std::vector<std::string_view>& args, std::string_view letters,
                std::string_view valued, std::initializer_list<std::string_view> longs);

}  // namespace kestrove_core::paths::extract
