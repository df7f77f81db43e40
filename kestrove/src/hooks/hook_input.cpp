/*
 * Turns the JSON text of a hook request into checked fields, then draws from a tool's arguments
 * what a judgement needs: command text, a search folder, the paths in a patch, or an MCP server
 * and tool. read_input does the first step and guarantees that tool_input is an object, which
 * required_string and command_string then look up by key. The other functions work on plain
 * strings. Nothing is kept between calls, and bad input comes back as error text rather than a
 * partial result.
 */
#include "hooks/hook_input.hpp"

#include <fmt/format.h>

#include "kestrove_core/json/errors.hpp"
#include "kestrove_core/shell/quote.hpp"

namespace kestrove::hook {

namespace json = kestrove_core::json;

namespace {

constexpr std::string_view kPrefix = "invalid hook input: ";

// True for an empty string too, so one test covers both missing and whitespace-only text. The
// range '\t' to '\r' is tab, line feed, vertical tab, form feed and carriage return; the test does
// not depend on the locale.
bool blank(std::string_view s) {
  for (char c : s) {
    if (!(c == ' ' || (c >= '\t' && c <= '\r'))) return false;
  }
  return true;
}

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || (s[b] >= '\t' && s[b] <= '\r'))) ++b;
  while (e > b && (s[e - 1] == ' ' || (s[e - 1] >= '\t' && s[e - 1] <= '\r'))) --e;
  return std::string(s.substr(b, e - b));
}

// The error carries no prefix here, because read_input adds it through `bad`; adding it here as
// well would print it twice.
tl::expected<std::string, std::string> string_key(const Json& obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  if (it == obj.end()) return tl::unexpected(json::missing_field(key));
  if (!it->is_string()) return tl::unexpected(json::invalid_type(*it, "a string"));
  return it->get<std::string>();
}

}  // namespace

tl::expected<HookInput, std::string> read_input(std::string_view text) {
  auto bad = [](std::string why) { return tl::unexpected(std::string(kPrefix) + why); };
  auto doc = json::parse_strict(text);
  if (!doc) return bad(doc.error().to_string());
  if (!doc->is_object()) return bad(json::invalid_type(*doc, "struct HookInput"));
  HookInput in;
  // Keys are taken in declaration order, so the first missing one is the one reported.
  for (auto [key, field] : {std::pair<std::string_view, std::string*>{"tool_name", &in.tool_name},
                            {"tool_input", nullptr},
                            {"cwd", &in.cwd},
                            {"session_id", &in.session_id},
                            {"hook_event_name", &in.hook_event_name}}) {
    // The null pointer marks tool_input, which is kept as JSON of whatever type. Its type is
    // checked only after the loop, so a request with an array for tool_input and no cwd is
    // reported for the missing cwd.
    if (!field) {
      auto it = doc->find("tool_input");
      if (it == doc->end()) return bad(json::missing_field("tool_input"));
      in.tool_input = *it;
      continue;
    }
    auto v = string_key(*doc, key);
    if (!v) return bad(v.error());
    *field = std::move(*v);
  }
  if (blank(in.tool_name)) return bad("tool_name must not be empty");
  if (blank(in.session_id)) return bad("session_id must not be empty");
  if (in.cwd.empty()) return bad("cwd must not be empty");
  if (in.hook_event_name != "PreToolUse") {
    return bad(fmt::format("expected hook_event_name {}, got {}", "PreToolUse", in.hook_event_name));
  }
  if (!in.tool_input.is_object()) return bad("tool_input must be an object");
  return in;
}

tl::expected<std::string, std::string> required_string(const Json& tool_input,
                                                       const std::vector<std::string_view>& keys) {
  std::string names;
  for (auto k : keys) names += (names.empty() ? "" : " or ") + std::string(k);
  for (auto k : keys) {
    auto it = tool_input.find(std::string(k));
    // A key with a non-string value counts as absent and the next name is tried, but a blank
    // string ends the search even if a later key has text.
    if (it == tool_input.end() || !it->is_string()) continue;
    const auto& s = it->get_ref<const std::string&>();
    if (blank(s)) break;
    return s;
  }
  return tl::unexpected(fmt::format("{}tool_input requires non-empty {}", kPrefix, names));
}

std::string shell_quote(std::string_view word, std::string_view safe) {
  return kestrove_core::shell::quote_word(word, safe);
}

tl::expected<std::string, std::string> command_string(const Json& tool_input) {
  // `command` wins whenever it is present, even with an unusable value; `cmd` is not a fallback
  // for a bad `command`.
  std::string key = tool_input.contains("command") ? "command" : "cmd";
  auto it = tool_input.find(key);
  if (it == tool_input.end()) {
    return tl::unexpected(std::string(kPrefix) + "Bash requires tool_input.command or tool_input.cmd");
  }
  if (it->is_string() && !blank(it->get_ref<const std::string&>())) return it->get<std::string>();
  if (it->is_array() && !it->empty()) {
    std::string text;
    for (const auto& word : *it) {
      if (!word.is_string()) {
        return tl::unexpected(fmt::format("{}tool_input.{} must contain strings", kPrefix, key));
      }
      if (!text.empty()) text += ' ';
      // Quoting each word keeps its boundaries in the joined text: ["ls", "my dir"] stays two
      // words. An empty word becomes '', so it is not lost either.
      text += shell_quote(word.get_ref<const std::string&>());
    }
    return text;
  }
  return tl::unexpected(
      fmt::format("{}tool_input.{} must be a non-empty string or string array", kPrefix, key));
}

std::string glob_directory(std::string_view pattern, const std::string& cwd,
                           const std::optional<std::string>& path) {
  std::string_view prefix = pattern.substr(0, pattern.find_first_of("*?[{"));
  std::optional<std::string> folder;
  if (!prefix.empty() && prefix.back() == '/') {
    std::string_view f = prefix;
    while (!f.empty() && f.back() == '/') f.remove_suffix(1);
    folder = std::string(f);
  } else if (!prefix.empty()) {
    // The parent as a path: the text before the last component, separators dropped.
    std::string_view p = prefix;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    auto slash = p.rfind('/');
    if (slash != std::string_view::npos) {
      std::string_view parent = p.substr(0, slash);
      while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
      // With the only slash at the front, as in "/ab*", the parent text is empty, so the root is
      // named explicitly.
      folder = std::string(slash == 0 ? "/" : parent);
    } else {
      folder = std::string();
    }
  }
  bool has_base = path && !blank(*path);
  if (!folder || folder->empty() || *folder == ".") return has_base ? *path : cwd;
  // An absolute folder ignores the search path. A relative one is joined to it: path "web" and
  // folder "src" give "web/src".
  if (has_base && folder->front() != '/') {
    std::string joined = *path;
    if (!joined.empty() && joined.back() != '/') joined += '/';
    return joined + *folder;
  }
  return *folder;
}

// Only the file header lines are read, and hunks are not checked. A prefix has to start the line,
// so "+*** Add File: x" counts as patch content. An update followed by a move yields two entries,
// the old path and the new one, and repeated paths are kept.
tl::expected<std::vector<PatchFile>, std::string> patch_files(std::string_view patch) {
  static constexpr std::pair<std::string_view, bool> kFileLines[] = {
      {"*** Add File: ", false},
      {"*** Update File: ", false},
      {"*** Delete File: ", true},
      {"*** Move to: ", false},
  };
  const std::string none = std::string(kPrefix) + "apply_patch contains no file path";
  std::vector<PatchFile> files;
  std::size_t pos = 0;
  while (pos <= patch.size()) {
    std::size_t end = patch.find('\n', pos);
    std::string_view line = patch.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // Patches with CRLF line endings are split on the line feed, which leaves the carriage return
    // behind.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (auto [prefix, deleted] : kFileLines) {
      if (line.substr(0, prefix.size()) != prefix) continue;
      std::string path = trim(line.substr(prefix.size()));
      // One header without a path fails the whole patch, so a caller never gets a list that
      // silently omits a file.
      if (path.empty()) return tl::unexpected(none);
      files.push_back({std::move(path), deleted});
      break;
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  if (files.empty()) return tl::unexpected(none);
  return files;
}

tl::expected<McpName, std::string> split_mcp_name(std::string_view name) {
  // The caller must already have matched the "mcp__" prefix: it is skipped unchecked, and substr
  // throws on a name shorter than five characters.
  std::string_view rest = name.substr(5);  // after "mcp__"
  auto sep = rest.find("__");
  if (sep == std::string_view::npos) {
    return tl::unexpected(std::string(kPrefix) + "MCP tool name must be mcp__<server>__<tool>");
  }
  // The split is at the first "__", so "mcp__fs__read__all" gives server "fs" and tool
  // "read__all".
  McpName out{std::string(rest.substr(0, sep)), std::string(rest.substr(sep + 2))};
  if (out.server.empty() || out.tool.empty()) {
    return tl::unexpected(std::string(kPrefix) + "MCP server and tool must not be empty");
  }
  return out;
}

}  // namespace kestrove::hook
