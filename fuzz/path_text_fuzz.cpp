// Path texts from outside (hook payloads, shell words, policy patterns): expansion and
// normalisation never crash, lexical normalisation is idempotent, and every normalised
// pattern either compiles as a path glob or is refused with a glob error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kestrove_core/paths/context.hpp"
#include "kestrove_core/paths/extract.hpp"
#include "kestrove_core/paths/matcher.hpp"
#include "kestrove_core/shell/parse.hpp"

namespace paths = kestrove_core::paths;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A fresh context per input, so the caches do not grow over the run.
  const paths::PathContext ctx("/nonexistent-home/u", "/nonexistent-work");
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string once = paths::lexical_normalize(text);
  if (paths::lexical_normalize(once) != once) __builtin_trap();
  (void)ctx.expand(text);
  (void)ctx.normalize_pattern(text);
  const std::string pattern(text);
  auto m = paths::PathMatcher::create(ctx, std::span<const std::string>(&pattern, 1), {}, true);
  if (m) {
    (void)m->is_match(ctx, text);
  } else if (m.error().to_string().empty()) {
    __builtin_trap();
  }
  // The same text as a shell command: every extracted path is a local-file text, also when
  // some destinations count as existing folders (those whose text ends in "d").
  if (auto tree = kestrove_core::shell::parse(text)) {
    const paths::extract::FolderTest is_folder = [](std::string_view p) {
      return p.ends_with('d');
    };
    for (const auto& p : paths::extract::extract_paths(*tree, is_folder)) {
      if (!paths::extract::is_local_file(p.path)) __builtin_trap();
    }
  }
  return 0;
}
