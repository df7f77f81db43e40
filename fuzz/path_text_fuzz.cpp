// Path texts from outside (hook payloads, shell words, policy patterns, search filters):
// expansion, normalisation, the kernel walk and a search never crash, lexical normalisation is
// idempotent, and every normalised pattern either compiles as a path glob or is refused with a
// glob error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrove_core/engine/search.hpp"
#include "kestrove_core/paths/context.hpp"
#include "kestrove_core/paths/extract.hpp"
#include "kestrove_core/paths/matcher.hpp"
#include "kestrove_core/paths/resolve.hpp"
#include "kestrove_core/shell/parse.hpp"
#include "kestrove_core/shell/pathnames.hpp"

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
  // The kernel walk over a made-up file system where every name that starts with "l" is a
  // link back to the text itself and every other name a folder: it ends, absolute, or names
  // the loop.
  const paths::EntryLookup lookup = [&text](const std::string& path) {
    std::string_view name = std::string_view(path).substr(path.find_last_of('/') + 1);
    if (name.starts_with('l')) return paths::Entry{paths::Entry::Kind::Link, std::string(text)};
    return paths::Entry{paths::Entry::Kind::Folder, {}};
  };
  const std::string absolute = "/" + std::string(text);
  if (auto walked = paths::resolve_path(absolute, lookup); walked && !walked->starts_with('/')) {
    __builtin_trap();
  }
  // The text as a search's file filter, over a small made-up tree.
  namespace search = kestrove_core::engine::search;
  const search::ListEntries entries = [](const std::string& folder) {
    if (folder.size() > 40) return std::optional<std::vector<search::Listed>>();
    return std::optional<std::vector<search::Listed>>({{"id_rsa", false}, {"sub", true}});
  };
  const std::vector<std::string> secret = {"**/id_*"};
  (void)search::protected_reads(ctx, "/w", std::string(text), secret, entries, 64);
  // The same text as a shell command: every extracted path is a local-file text, also when
  // some destinations count as existing folders (those whose text ends in "d").
  if (auto tree = kestrove_core::shell::parse(text)) {
    const paths::extract::FolderTest is_folder = [](std::string_view p) {
      return p.ends_with('d');
    };
    // File name patterns matched on a made-up file system where every folder holds the same
    // few names: the matching stays inside its bounds and what it adds is extracted as well.
    namespace names = kestrove_core::shell::pathnames;
    const names::ListFolder list = [](const std::string&) {
      return std::optional<std::vector<names::Entry>>(
          {{".", true}, {"..", true}, {"a", true}, {".b", false}, {"c.d", false}, {"e*", true}});
    };
    const names::ResolveFolder resolve = [](std::string_view written) {
      return std::optional<std::string>("/w/" + std::string(written));
    };
    if (auto expanded = names::expand(*tree, resolve, list); !expanded && expanded.error().empty()) {
      __builtin_trap();
    }
    // After a cd, a relative path is joined to the folder's text, and a folder may bear any
    // name ("cd rsync:" goes to a local folder so named), so only the words themselves must
    // look local then.
    const auto commands = tree->simple_commands();
    const bool moved = std::any_of(commands.begin(), commands.end(), [](const auto* c) {
      return c->program.text == "cd" || c->program.text == "pushd";
    });
    for (const auto& p : paths::extract::extract_paths(*tree, is_folder)) {
      const bool local = moved ? !p.path.empty() && p.path != "-"
                               : paths::extract::is_local_file(p.path);
      if (!local) __builtin_trap();
    }
  }
  return 0;
}
