/*
 * Builds the list of agents that match_process searches: a fixed table, followed by entries read
 * from two JSON files under the home folder. File text passes through parse_extras, and each entry
 * through validate_extra; full_catalog then drops repeated ids, converts what is left and appends
 * it. A file or entry that is refused adds nothing and raises no error to the caller. The finished
 * catalog sits in one process-wide cache behind a mutex and is rebuilt when the home path or the
 * modification time of either file changes.
 */
#include "kestrove_core/protect/catalog.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <set>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/text/trim.hpp"

namespace kestrove_core::protect {

namespace {

using List = std::vector<std::string>;

// Shared by the built-in table and to_spec. The last member stays unset for both, so no entry
// built here carries a value for it.
AgentSpec spec(std::string id, std::string display_name, List bundle_ids, List cli_names,
               List script_markers, List host_bundle_ids) {
  return AgentSpec{std::move(id),        std::move(display_name),   std::move(bundle_ids),
                   std::move(cli_names), std::move(script_markers), std::move(host_bundle_ids),
                   std::nullopt};
}

// Order matters: match_process returns the first entry that fits. Four entries list the same
// editor as their host, so a process known only by that bundle id resolves to the first row.
std::vector<AgentSpec> make_builtin() {
  const std::string vscode = "com.microsoft.VSCode";
  return {
      // VS Code's program on Linux, home of several of the agents below.
      spec("github-copilot-vscode", "GitHub Copilot (VS Code)", {}, {"code", "code-insiders"}, {},
           {vscode}),
      spec("github-copilot-cli", "GitHub Copilot CLI", {}, {"copilot"},
           {"@github/copilot/npm-loader.js"}, {}),
      spec("chatgpt-codex-app", "ChatGPT / Codex app",
           {"com.openai.codex", "com.openai.chat", "com.openai.sky.CUAService"}, {}, {}, {}),
      spec("codex-cli", "Codex CLI", {}, {"codex"}, {"@openai/codex/bin/codex.js"}, {}),
      spec("claude-desktop", "Claude Desktop", {"com.anthropic.claudefordesktop"}, {}, {}, {}),
      spec("claude-code", "Claude Code", {}, {"claude"}, {"@anthropic-ai/claude-code/cli.js"}, {}),
      spec("gemini-cli", "Gemini CLI", {}, {"gemini"}, {"@google/gemini-cli/bundle/gemini.js"}, {}),
      spec("windsurf", "Windsurf", {"com.exafunction.windsurf"}, {"windsurf"}, {}, {}),
      spec("opencode", "OpenCode", {"ai.opencode.desktop"}, {"opencode"}, {}, {}),
      spec("cline", "Cline", {}, {"cline"}, {}, {vscode}),
      spec("zed", "Zed", {"dev.zed.Zed"}, {"zed"}, {}, {}),
      spec("kiro-ide", "Kiro IDE", {"dev.kiro.desktop"}, {"kiro"}, {}, {}),
      spec("kiro-cli", "Kiro CLI", {"dev.kiro.cli", "com.amazon.codewhisperer"}, {"kiro-cli", "q"},
           {}, {}),
      spec("aider", "Aider", {}, {"aider"}, {"/bin/aider"}, {}),
      spec("continue-cli", "Continue CLI", {}, {"cn"}, {"@continuedev/cli/dist/cn.js"}, {vscode}),
      spec("grok-cli", "Grok Build CLI", {}, {"grok"}, {}, {}),
      spec("junie", "JetBrains Junie", {"com.jetbrains.intellij"}, {"junie"},
           {"@jetbrains/junie-cli/bin/index.js"}, {}),
      spec("roo-code", "Roo Code", {}, {}, {}, {vscode}),
      spec("muse", "Meta Muse Code", {}, {"muse"}, {}, {}),
      spec("muse-app", "Meta Muse", {"com.meta.endo"}, {}, {}, {}),
      spec("grok-bot", "Grok Bot", {"com.anysphere.sand"}, {}, {}, {}),
      spec("manus", "Manus", {"im.manus.desktop", "ai.manus.agents"}, {}, {}, {}),
      spec("cursor", "Cursor", {"com.todesktop.230313mzl4w4u92"}, {"cursor-agent", "cursor"}, {},
           {}),
  };
}

// --- extras files ------------------------------------------------------------------------

using json::Json;

// `what` is the field name used in the message, so a numeric id yields "id is not a string".
tl::expected<std::string, std::string> string_of(const Json& v, std::string_view what) {
  if (!v.is_string()) return tl::unexpected(std::string(what) + " is not a string");
  return v.get<std::string>();
}

// One item that is not a string refuses the whole list. A JSON null is refused too; only a missing
// key leaves a list empty.
tl::expected<List, std::string> strings_of(const Json& v, std::string_view what) {
  if (!v.is_array()) return tl::unexpected(std::string(what) + " is not a list");
  List out;
  for (const Json& item : v) {
    auto s = string_of(item, what);
    if (!s) return tl::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

// Accepts an entry in two shapes: an object with named fields, or a list whose values stand in the
// order of `names`. This step checks shape and types only; limits on the content belong to
// validate_extra.
tl::expected<ExtraAgent, std::string> extra_of(const Json& v) {
  ExtraAgent e;
  // Both tables point into `e` and run parallel to `names`: indexes 0 and 1 are texts, 2 to 4 are
  // lists, hence lists[i - 2]. Index 3, for example, is cli_names and lands in lists[1]. A new
  // field has to be added to both, and to the counts below.
  std::string* texts[] = {&e.id, &e.display_name};
  List* lists[] = {&e.bundle_ids, &e.cli_names, &e.script_markers};
  constexpr std::string_view names[] = {"id", "display_name", "bundle_ids", "cli_names",
                                        "script_markers"};
  if (v.is_array()) {
    // The two texts are required and trailing lists may be left off, so ["b","B",["b.c"]] sets
    // bundle_ids and leaves the other two lists empty.
    if (v.size() < 2 || v.size() > 5) return tl::unexpected(std::string("wrong number of values"));
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i < 2) {
        auto s = string_of(v[i], names[i]);
        if (!s) return tl::unexpected(s.error());
        *texts[i] = std::move(*s);
      } else {
        auto l = strings_of(v[i], names[i]);
        if (!l) return tl::unexpected(l.error());
        *lists[i - 2] = std::move(*l);
      }
    }
    return e;
  }
  if (!v.is_object()) return tl::unexpected(std::string("an entry is neither object nor list"));
  for (std::size_t i = 0; i < 5; ++i) {
    auto found = v.find(std::string(names[i]));
    if (found == v.end()) {
      // Only the id and the display name must be present. Keys outside `names` are never looked
      // up, so they are ignored.
      if (i < 2) return tl::unexpected("missing field `" + std::string(names[i]) + "`");
      continue;
    }
    if (i < 2) {
      auto s = string_of(*found, names[i]);
      if (!s) return tl::unexpected(s.error());
      *texts[i] = std::move(*s);
    } else {
      auto l = strings_of(*found, names[i]);
      if (!l) return tl::unexpected(l.error());
      *lists[i - 2] = std::move(*l);
    }
  }
  return e;
}

// --- validation --------------------------------------------------------------------------

bool is_identifier(std::string_view s) {
  // An empty string passes, because all_of holds on an empty range; callers test for empty
  // themselves. The explicit ranges do not depend on the locale and refuse every byte outside
  // ASCII.
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

// U+0000..U+001F, U+007F..U+009F (the latter as their two-byte UTF-8 forms).
bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // In valid UTF-8 the byte 0xC2 only starts a two-byte character, so this pair cannot straddle
    // two others. C2 85 is U+0085 and is refused, while C2 A0 is U+00A0 and passes.
    if (c == 0xC2 && i + 1 < s.size()) {
      auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Used for comparisons only; error messages quote the text as it was written.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ticked(std::string_view s) { return "`" + std::string(s) + "`"; }

// validate_extra judges the trimmed name but leaves the entry as it is, so the name is trimmed
// again here. The host list is passed empty: an extra can name its own bundle ids but no host.
AgentSpec to_spec(ExtraAgent e) {
  std::string name(text::trim(e.display_name));
  return spec(std::move(e.id), std::move(name), std::move(e.bundle_ids), std::move(e.cli_names),
              std::move(e.script_markers), {});
}

// --- the process-wide cache --------------------------------------------------------------

using MTime = std::optional<std::pair<long long, long>>;

// A file that cannot be examined gives nullopt, so creating or deleting an extras file changes the
// cache key just as editing it does.
MTime mtime_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
}

// The mutex guards all the other members. `home` and `times` are the key under which `catalog` was
// built, and `filled` tells a real key from the initial values.
struct Cache {
  std::mutex mutex;
  bool filled = false;
  std::string home;
  std::array<MTime, 2> times;
  Catalog catalog;
};

Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

// Built once, on first use. The same pointer comes back each time, which lets full_catalog hand
// out this table without copying it.
const Catalog& builtin_agents() {
  static const Catalog table = std::make_shared<const std::vector<AgentSpec>>(make_builtin());
  return table;
}

// The order is a priority: full_catalog keeps the first entry with a given id, so
// remote-agents.json wins over agents.json.
std::array<std::string, 2> extra_files(std::string_view home) {
  std::string dir = paths::join(home, ".config/tessiva/kestrove");
  return {paths::join(dir, "remote-agents.json"), paths::join(dir, "agents.json")};
}

// All or nothing: one malformed entry refuses the whole text. Ids may still repeat or clash with
// the built-in table in the result.
tl::expected<std::vector<ExtraAgent>, std::string> parse_extras(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return tl::unexpected(doc.error().to_string());
  if (!doc->is_array()) return tl::unexpected(std::string("an extras file must be a JSON array"));
  std::vector<ExtraAgent> out;
  out.reserve(doc->size());
  for (const Json& item : *doc) {
    auto e = extra_of(item);
    if (!e) return tl::unexpected(e.error());
    out.push_back(std::move(*e));
  }
  return out;
}

// Failure has two sizes here. A file that cannot be read or parsed yields no entries at all,
// whereas an entry that only fails validate_extra is left out and its neighbours stay.
std::vector<ExtraAgent> read_extras(const std::string& path) {
  auto text = paths::read_regular_file(path);
  if (!text) return {};
  auto all = parse_extras(*text);
  if (!all) return {};
  std::vector<ExtraAgent> out;
  for (auto& e : *all) {
    if (validate_extra(e)) out.push_back(std::move(e));
  }
  return out;
}

// Reports the first rule broken, in the order id, name, presence of any matcher, then each list.
// Lengths are counted in bytes, not characters.
tl::expected<void, std::string> validate_extra(const ExtraAgent& e) {
  if (e.id.empty() || e.id.size() > 48 || !is_identifier(e.id)) {
    return tl::unexpected("bad id " + ticked(e.id));
  }
  // The comparison is exact, so an id that differs from a built-in one only in case is accepted.
  for (const AgentSpec& b : *builtin_agents()) {
    if (b.id == e.id) return tl::unexpected(ticked(e.id) + " is a built-in app");
  }
  std::string_view name = text::trim(e.display_name);
  if (name.empty() || name.size() > 60 || has_control(name)) {
    return tl::unexpected(std::string("bad display name"));
  }
  // An entry without any of the three lists could never match a process.
  if (e.bundle_ids.empty() && e.cli_names.empty() && e.script_markers.empty()) {
    return tl::unexpected(ticked(e.id) + " names no app, command or script");
  }
  for (const std::string& b : e.bundle_ids) {
    if (b.empty() || b.size() > 120 || !is_identifier(b) || b.find('.') == std::string::npos) {
      return tl::unexpected("bad app id " + ticked(b));
    }
    std::string lower = ascii_lower(b);
    // The prefix ends in a dot, so COM.APPLE.Terminal is refused once lowered, while plain
    // com.apple passes.
    if (lower.starts_with("com.apple.") || lower == "com.tessiva.kestrove") {
      return tl::unexpected(ticked(b) + " belongs to macOS or Tessiva Kestrove");
    }
  }
  for (const std::string& c : e.cli_names) {
    // The generic names are compared in lower case, so "Python3" is refused as "python3".
    std::string lower = ascii_lower(c);
    bool generic = std::find(kGenericCliNames.begin(), kGenericCliNames.end(), lower) !=
                   kGenericCliNames.end();
    if (c.empty() || c.size() > 40 || !is_identifier(c) || generic) {
      return tl::unexpected(ticked(c) + " cannot be claimed by an AI app");
    }
  }
  // has_marker looks for a marker anywhere inside any argument, so a short one or one without a
  // slash could hit unrelated commands. "a/b.jsx" has 7 bytes and is one too short.
  for (const std::string& m : e.script_markers) {
    if (m.size() < 8 || m.size() > 200 || m.find('/') == std::string::npos || has_control(m)) {
      return tl::unexpected("bad script marker " + ticked(m));
    }
  }
  return {};
}

// Callers get their own shared pointer, so a catalog they hold stays valid and unchanged after a
// later call replaces the cached one.
Catalog full_catalog(std::string_view home) {
  auto files = extra_files(home);
  // The times are taken before the files are read. If a file changes in between, its new content
  // is cached under the old time, and the next call sees a difference and rebuilds. Reading the
  // times afterwards could pin old content to a new time.
  std::array<MTime, 2> times = {mtime_of(files[0]), mtime_of(files[1])};
  Cache& c = cache();
  // Held through the rebuild, so threads arriving together wait for one build and then find it
  // cached.
  std::lock_guard lock(c.mutex);
  if (c.filled && paths::same_path(c.home, home) && c.times == times) return c.catalog;

  std::vector<AgentSpec> extras;
  std::set<std::string, std::less<>> seen;
  for (const std::string& file : files) {
    for (ExtraAgent& e : read_extras(file)) {
      // `seen` spans both files. read_extras has already removed refused entries, so a bad entry
      // does not use up its id for a good one further on.
      if (!seen.insert(e.id).second) continue;
      extras.push_back(to_spec(std::move(e)));
    }
  }
  if (extras.empty()) {
    c.catalog = builtin_agents();
  } else {
    // The shared table is const, so it is copied before extending. Extras go after it, which gives
    // built-in entries precedence in match_process.
    std::vector<AgentSpec> all = *builtin_agents();
    all.insert(all.end(), std::make_move_iterator(extras.begin()),
               std::make_move_iterator(extras.end()));
    c.catalog = std::make_shared<const std::vector<AgentSpec>>(std::move(all));
  }
  c.home = std::string(home);
  c.times = times;
  c.filled = true;
  return c.catalog;
}

}  // namespace kestrove_core::protect
