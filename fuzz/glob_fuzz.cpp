// Glob translation of policy patterns: never crashes, and every glob it accepts compiles (in
// both dialects) and can be matched against any text without an error other than a budget
// running out. A command glob matched without a regex gives the compiled glob's answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kestrove_core/engine/matcher.hpp"
#include "kestrove_core/paths/glob.hpp"
#include "kestrove_core/regex/regex.hpp"

namespace glob = kestrove_core::paths::glob;
namespace regex = kestrove_core::regex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the glob, the rest the text matched against it.
  std::size_t nl = input.find('\n');
  std::string_view pattern = input.substr(0, nl);
  std::string_view text = nl == std::string_view::npos ? "" : input.substr(nl + 1);
  for (bool separator : {true, false}) {
    glob::Dialect d{.literal_separator = separator, .case_insensitive = !separator};
    auto source = glob::translate(pattern, d);
    if (!source) {
      if (source.error().empty()) __builtin_trap();
      continue;
    }
    std::string one[] = {*source};
    auto re = regex::Regex::compile(glob::set_source(one, d));
    if (!re) __builtin_trap();
    auto hit = re->full_match(text);
    if (!hit && hit.error().kind == regex::MatchError::Kind::Other) __builtin_trap();
  }
  // Star-only globs on printable ASCII take the path without a regex; the regex path keeps its
  // compiled globs for the process, which fuzzing would fill, so other pairs are left to the
  // table test.
  auto printable = [](std::string_view s) {
    for (char c : s) {
      auto b = static_cast<unsigned char>(c);
      if ((b < 0x20 && b != '\t') || b > 0x7e) return false;
    }
    return true;
  };
  if (pattern.find_first_of("?[]{},\\") != std::string_view::npos ||
      pattern.find("**") != std::string_view::npos || !printable(pattern) || !printable(text)) {
    return 0;
  }
  auto command = glob::translate(pattern, {.literal_separator = false, .case_insensitive = false});
  if (!command) return 0;
  auto re = regex::Regex::compile(*command);
  if (!re) return 0;
  auto want = re->full_match(text);
  auto got = kestrove_core::engine::matcher::glob_matches(pattern, text);
  if (want && (!got || *got != *want)) __builtin_trap();
  return 0;
}
