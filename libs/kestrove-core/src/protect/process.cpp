/*
 * Decides which catalog entry, if any, a running process belongs to. It reduces the executable
 * path, argument 0 and, for interpreters, the script argument to bare file names, then walks the
 * catalog in order and returns the first entry that fits by bundle id, command name or script
 * marker. Comparisons are case-sensitive.
 */
#include "kestrove_core/protect/process.hpp"

#include <algorithm>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/text/utf8.hpp"

namespace kestrove_core::protect {

namespace {

// The last component of a path when it is an ordinary name that is valid UTF-8.
std::optional<std::string_view> usable_name(std::string_view path) {
  auto name = paths::file_name(path);
  if (!name || !text::is_utf8(*name)) return std::nullopt;
  return name;
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Markers use forward slashes, so an argument with backslashes is searched in a converted copy;
// others are searched without copying. `copy` is declared outside the branch because `normalized`
// may point into it.
bool has_marker(const AgentSpec& entry, const std::vector<std::string>& args) {
  if (entry.script_markers.empty()) return false;
  for (const std::string& arg : args) {
    std::string copy;
    std::string_view normalized = arg;
    if (arg.find('\\') != std::string::npos) {
      copy = arg;
      std::replace(copy.begin(), copy.end(), '\\', '/');
      normalized = copy;
    }
    for (const std::string& marker : entry.script_markers) {
      if (normalized.find(marker) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace

// Prefixes cover versioned names such as python3.12 and nodejs; the remaining names must match
// exactly.
bool is_interpreter(std::string_view name) {
  if (name.starts_with("python") || name.starts_with("node")) return true;
  return std::find(std::begin(kInterpreterNames), std::end(kInterpreterNames), name) !=
         std::end(kInterpreterNames);
}

// The result points into `catalog`, so the caller must keep the catalog alive while using it. Null
// means no entry fits.
const AgentSpec* match_process(const ProcessIdentity& p, std::span<const AgentSpec> catalog) {
  const auto exe_name = usable_name(p.exe);
  const std::string_view exe_text = exe_name.value_or("");
  const auto arg0_name = p.args.empty() ? std::nullopt : usable_name(p.args[0]);
  // The script an interpreter runs: the first argument after argument 0 that is empty or no
  // option. Only its file name counts.
  std::optional<std::string_view> script_name;
  // Both names are needed, but either may be the interpreter. A usable argument 0 also proves that
  // `args` is not empty, which makes begin() + 1 valid.
  if (exe_name && arg0_name && (is_interpreter(*exe_name) || is_interpreter(*arg0_name))) {
    // Option values are not recognised as such: in "python3 -m tool" the search skips -m and takes
    // "tool", which is how modules and -c strings are matched.
    auto script = std::find_if(p.args.begin() + 1, p.args.end(),
                               [](const std::string& a) { return a.empty() || a.front() != '-'; });
    if (script != p.args.end()) script_name = usable_name(*script);
  }
  // Entry order outranks the kind of evidence: a marker hit on an early entry beats a bundle id
  // hit on a later one.
  for (const AgentSpec& entry : catalog) {
    if (p.bundle_id && (contains(entry.bundle_ids, *p.bundle_id) ||
                        contains(entry.host_bundle_ids, *p.bundle_id))) {
      return &entry;
    }
    if (contains(entry.cli_names, exe_text)) return &entry;
    if (script_name && contains(entry.cli_names, *script_name)) return &entry;
    if (arg0_name && !arg0_name->empty() && contains(entry.cli_names, *arg0_name)) return &entry;
    if (has_marker(entry, p.args)) return &entry;
  }
  return nullptr;
}

}  // namespace kestrove_core::protect
