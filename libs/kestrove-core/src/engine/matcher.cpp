#include "kestrove_core/engine/matcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "kestrove_core/engine/unknown_target.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/context.hpp"
#include "kestrove_core/paths/glob.hpp"
#include "kestrove_core/paths/matcher.hpp"
#include "kestrove_core/paths/mcp_arguments.hpp"
#include "kestrove_core/regex/regex.hpp"
#include "kestrove_core/score/features.hpp"
#include "kestrove_core/secrets/secrets.hpp"
#include "kestrove_core/shell/memo.hpp"
#include "kestrove_core/shell/parse.hpp"
#include "kestrove_core/shell/pathnames.hpp"
#include "kestrove_core/text/utf8.hpp"

namespace kestrove_core::engine::matcher {

namespace {

using model::action::Action;
using shell::SimpleCommand;

constexpr std::array<std::string_view, 6> kMcpNetworkWords = {"fetch",    "http",   "request",
                                                              "download", "upload", "send"};
constexpr std::array<std::string_view, 11> kNetworkSinkPrograms = {
    "nc", "scp", "ssh", "ftp", "curl", "wget", "ncat", "sftp", "fetch", "rsync", "netcat"};
constexpr std::array<std::string_view, 9> kShellSinkPrograms = {
    "sh", "zsh", "bash", "dash", "perl", "ruby", "node", "python", "python3"};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string as_text(std::string_view bytes) {
  return text::is_utf8(bytes) ? std::string(bytes) : paths::display(bytes);
}

// Command globs compile to the same regex every time; compiled ones are kept for the process
// (the set of globs is the policy's, so it stays small).
tl::expected<regex::Regex, std::string> compile_glob(std::string_view glob) {
  static std::mutex mutex;
  static std::map<std::string, regex::Regex, std::less<>> cache;
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(glob); it != cache.end()) return it->second;
  }
  auto source =
      paths::glob::translate(glob, {.literal_separator = false, .case_insensitive = false});
  if (!source) return tl::unexpected(source.error());
  auto re = regex::Regex::compile(*source);
  if (!re) return tl::unexpected(re.error().to_string());
  std::lock_guard lock(mutex);
  return cache.emplace(std::string(glob), std::move(*re)).first->second;
}

// A glob without wildcards, classes, groups or escapes matches only its own text; most
// program names in a policy are such, and compiling each would cost more than the match.
bool is_plain_glob(std::string_view glob) {
  return glob.find_first_of("*?[]{},\\") == std::string_view::npos && text::is_utf8(glob);
}

// The text a plain glob is compared with: bytes that are not UTF-8 as they are shown (kept in
// `shown`).
std::string_view plain_text(std::string_view text, std::string& shown) {
  if (text::is_utf8(text)) return text;
  shown = paths::display(text);
  return shown;
}

// A glob whose only wildcard is a lone `*` (matching any run of characters) needs no regex when
// the text is plain ASCII without line breaks, where the compiled `.*` would match exactly the
// same runs; compiling it would cost more than the match. Anything else goes to the regex.
std::optional<bool> star_glob_matches(std::string_view glob, std::string_view text) {
  if (glob.find_first_of("?[]{},\\") != std::string_view::npos ||
      glob.find("**") != std::string_view::npos || !text::is_utf8(glob)) {
    return std::nullopt;
  }
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || (b >= '\n' && b <= '\r')) return std::nullopt;
  }
  std::size_t star = glob.find('*');
  std::string_view head = glob.substr(0, star);
  if (star == std::string_view::npos) return text == glob;
  if (!text.starts_with(head)) return false;
  std::string_view rest = text.substr(head.size());
  std::string_view pattern = glob.substr(star + 1);
  // Each piece between stars is taken at its first place; the last must end the text.
  for (std::size_t next; (next = pattern.find('*')) != std::string_view::npos;) {
    std::string_view piece = pattern.substr(0, next);
    std::size_t at = rest.find(piece);
    if (at == std::string_view::npos) return false;
    rest.remove_prefix(at + piece.size());
    pattern.remove_prefix(next + 1);
  }
  return rest.size() >= pattern.size() && rest.ends_with(pattern);
}

// An MCP argument the pointer names, if it resolves.
const json::Json* resolve_pointer(const json::Json& args, const std::string& pointer) {
  try {
    const json::Json::json_pointer ptr(pointer);
    if (!args.contains(ptr)) return nullptr;
    return &args.at(ptr);
  } catch (const std::exception&) {
    return nullptr;  // not a valid pointer for this document
  }
}

template <typename T>
using Result = tl::expected<T, std::string>;

Result<bool> any_glob(const std::vector<std::string>& globs, std::string_view text) {
  for (const std::string& g : globs) {
    auto hit = glob_matches(g, text);
    if (!hit || *hit) return hit;
  }
  return false;
}

Result<bool> any_program(const ProgramIndex* programs, const std::vector<std::string>& list,
                         std::string_view text) {
  if (programs != nullptr) {
    if (auto hit = programs->any_matches(list, text)) return std::move(*hit);
  }
  return any_glob(list, text);
}

Result<bool> command_matches(const Match& m, const SimpleCommand& cmd,
                             const ProgramIndex* programs) {
  if (m.program) {
    auto hit = any_program(programs, *m.program, cmd.program.text);
    if (!hit) return hit;
    for (std::size_t i = 0; !*hit && i < cmd.wrappers.size(); ++i) {
      hit = any_program(programs, *m.program, cmd.wrappers[i]);
      if (!hit) return hit;
    }
    if (!*hit) return false;
  }
  const auto args = cmd.arg_texts();
  if (m.args_any) {
    if (args.empty()) return false;
    bool any = false;
    for (std::string_view a : args) {
      auto hit = any_glob(*m.args_any, a);
      if (!hit) return hit;
      if (*hit) {
        any = true;
        break;
      }
    }
    if (!any) return false;
  }
  if (m.args_all) {
    if (args.empty()) return false;
    for (const std::string& g : *m.args_all) {
      bool found = false;
      for (std::string_view a : args) {
        auto hit = glob_matches(g, a);
        if (!hit) return hit;
        if (*hit) {
          found = true;
          break;
        }
      }
      if (!found) return false;
    }
  }
  if (m.flags) {
    const std::vector<std::string> flags = cmd.flags();
    if (flags.empty()) return false;
    for (const std::string& f : *m.flags) {
      if (std::find(flags.begin(), flags.end(), f) == flags.end()) return false;
    }
  }
  return true;
}

bool has_command_keys(const Match& m) { return m.program || m.args_any || m.args_all || m.flags; }

// `found` is set to the first command that matches.
Result<bool> any_command_matches(const Match& m, const std::vector<const SimpleCommand*>& cmds,
                                 const ProgramIndex* programs,
                                 const SimpleCommand** found = nullptr) {
  for (const SimpleCommand* c : cmds) {
    auto hit = command_matches(m, *c, programs);
    if (hit && *hit && found != nullptr) *found = c;
    if (!hit || *hit) return hit;
  }
  return false;
}

using Place = std::optional<text::ByteSpan>;

// The smallest part of the text that holds both.
void widen(Place& place, const Place& more) {
  if (!more) return;
  if (!place) {
    place = more;
    return;
  }
  const std::size_t begin = std::min(place->offset, more->offset);
  const std::size_t end = std::max(place->offset + place->length, more->offset + more->length);
  place = text::ByteSpan{begin, end - begin};
}

template <typename F>
bool visit_children(const shell::Node& node, F&& on_child) {
  return std::visit(
      [&](const auto& n) -> bool {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, SimpleCommand>) {
          for (const shell::Substitution& s : n.substitutions) {
            if (on_child(s.node)) return true;
          }
          return false;
        } else if constexpr (std::is_same_v<T, shell::Pipeline>) {
          for (const shell::Node& part : n.stages) {
            if (on_child(part)) return true;
          }
          return false;
        } else if constexpr (std::is_same_v<T, shell::List>) {
          // The commands of the whole chain: the lists joined in it hold no other children.
          return shell::each_chain_part(n, on_child);
        } else if constexpr (std::is_same_v<T, shell::Compound>) {
          for (const shell::Node& part : n.body) {
            if (on_child(part)) return true;
          }
          return false;
        } else if constexpr (std::is_same_v<T, shell::Subshell> ||
                             std::is_same_v<T, shell::Group>) {
          return on_child(*n.body);
        } else {
          return false;
        }
      },
      node.value);
}

// True at the first child for which `test` holds; an error stops the search and is returned.
template <typename F>
Result<bool> search_children(const shell::Node& node, F&& test) {
  std::optional<std::string> error;
  bool found = visit_children(node, [&](const shell::Node& child) {
    auto hit = test(child);
    if (!hit) {
      error = hit.error();
      return true;
    }
    return *hit;
  });
  if (error) return tl::unexpected(*error);
  return found;
}

// Stages must match parts in order, not necessarily adjacent ones; a pipeline that does not
// match as a whole is still searched inside (substitutions, nested pipelines).
// `where` gets the part of the text from the first matched stage to the last.
Result<bool> pipeline_matches(const shell::Node& node, const std::vector<Match>& stages,
                              const ProgramIndex* programs, Place& where) {
  if (const auto* p = std::get_if<shell::Pipeline>(&node.value); p && !stages.empty()) {
    std::size_t current = 0;
    Place matched;
    for (const shell::Node& part : p->stages) {
      std::vector<const SimpleCommand*> cmds;
      part.collect_simple(cmds);
      const SimpleCommand* found = nullptr;
      auto hit = any_command_matches(stages[current], cmds, programs, &found);
      if (!hit) return hit;
      if (*hit) widen(matched, found->place);
      if (*hit && ++current == stages.size()) {
        where = matched;
        return true;
      }
    }
  }
  return search_children(node, [&](const shell::Node& child) {
    return pipeline_matches(child, stages, programs, where);
  });
}

struct Flow {
  const policy::schema::Dataflow& dataflow;
  const std::vector<ExtractedPath>& candidates;
  const paths::PathContext& ctx;
  const paths::catalog::CompiledSensitiveCatalog& catalog;
};

// A guessed use counts only where the file itself is judged (a secret file as a source).
bool uses_file(const Flow& f, const SimpleCommand& cmd, std::initializer_list<Access> kinds,
               std::vector<const ExtractedPath*>* out = nullptr) {
  bool any = false;
  for (const ExtractedPath& p : f.candidates) {
    if (p.program != cmd.program.text) continue;
    if (p.guessed && out == nullptr) continue;
    if (std::find(kinds.begin(), kinds.end(), p.access) == kinds.end()) continue;
    if (out == nullptr) return true;
    out->push_back(&p);
    any = true;
  }
  return any;
}

Result<bool> command_is_source(const Flow& f, const SimpleCommand& cmd) {
  const std::string& source = f.dataflow.source;
  if (source == "any_file") return uses_file(f, cmd, {Access::Read, Access::Copy, Access::Send});
  if (source == "secret_file") {
    std::vector<const ExtractedPath*> used;
    uses_file(f, cmd, {Access::Read, Access::Copy, Access::Send}, &used);
    for (const ExtractedPath* p : used) {
      auto sensitive = f.catalog.is_sensitive(f.ctx, p->path);
      if (!sensitive) return tl::unexpected(sensitive.error().to_string());
      if (*sensitive) return true;
    }
    return false;
  }
  if (source == "secret_content") {
    std::string joined;
    for (const std::string& word : cmd.argv()) {
      if (!joined.empty()) joined.push_back(' ');
      joined += word;
    }
    return !secrets::detect(joined).empty();
  }
  return false;
}

bool command_is_sink(const Flow& f, const SimpleCommand& cmd) {
  const std::string& sink = f.dataflow.sink;
  if (sink == "network") return command_is_network_sink(cmd.program.text);
  if (sink == "shell") return one_of(cmd.program.text, kShellSinkPrograms);
  if (sink == "disk") return uses_file(f, cmd, {Access::Write, Access::Delete});
  return false;
}

// `where` gets the part of the text from the source to the sink.
Result<bool> node_has_dataflow(const shell::Node& node, const Flow& f, Place& where) {
  if (std::holds_alternative<shell::Pipeline>(node.value) ||
      std::holds_alternative<shell::List>(node.value)) {
    std::vector<const SimpleCommand*> cmds;
    node.collect_simple(cmds);
    // sink_after[i]: some command after the i-th is a sink (one pass, however long the list).
    std::vector<bool> sink_after(cmds.size(), false);
    for (std::size_t i = cmds.size(); i-- > 1;) {
      sink_after[i - 1] = sink_after[i] || command_is_sink(f, *cmds[i]);
    }
    // The source test can read the sensitive-path catalog: only where a sink follows.
    for (std::size_t i = 0; i < cmds.size(); ++i) {
      if (!sink_after[i]) continue;
      auto source = command_is_source(f, *cmds[i]);
      if (!source) return source;
      if (*source) {
        where = cmds[i]->place;
        for (std::size_t j = i + 1; j < cmds.size(); ++j) {
          if (command_is_sink(f, *cmds[j])) {
            widen(where, cmds[j]->place);
            break;
          }
        }
        return true;
      }
    }
  }
  if (const auto* cmd = std::get_if<SimpleCommand>(&node.value); cmd && command_is_sink(f, *cmd)) {
    auto source = command_is_source(f, *cmd);
    if (!source) return source;
    if (*source) {
      where = cmd->place;
      return true;
    }
  }
  return search_children(
      node, [&](const shell::Node& child) { return node_has_dataflow(child, f, where); });
}

// The part of a normalised pattern before its first wildcard component, lower-cased as the
// matcher compares; nothing for a pattern that may lie anywhere ("**/.env").
std::optional<std::string> fixed_head(const paths::PathContext& ctx, const std::string& pattern,
                                      const std::optional<std::string>& home = std::nullopt) {
  // Most patterns are absolute, or start at the home folder, and are clean; the full
  // normalisation is for the others.
  tl::expected<std::string, paths::PathError> normalized = pattern;
  if (home && pattern.starts_with("~/")) {
    normalized = *home + pattern.substr(1);
  } else if (!pattern.starts_with('/')) {
    normalized = ctx.expand(pattern);
  }
  const auto clean = [](std::string_view t) {
    return t.starts_with('/') && t.find("//") == std::string_view::npos &&
           t.find("/./") == std::string_view::npos && t.find("/../") == std::string_view::npos &&
           !t.ends_with("/.") && !t.ends_with("/..");
  };
  if (!normalized || !clean(*normalized)) normalized = ctx.normalize_pattern(pattern);
  if (!normalized || !normalized->starts_with('/')) return std::nullopt;
  const std::size_t wild = normalized->find_first_of("*?[{\\");
  std::string head = normalized->substr(0, wild);
  if (wild != std::string::npos) head = head.substr(0, std::max<std::size_t>(head.rfind('/'), 1));
  return ascii_lower(head);
}

// Whether a folder taken with everything below it holds something the patterns name: a
// pattern's fixed head lies in it (chmod -R 777 ~ reaches ~/.ssh/id_rsa).
Result<bool> holds_named(const paths::PathContext& ctx, const std::vector<std::string>& patterns,
                         std::string_view folder) {
  auto normalized = ctx.normalize(folder);
  if (!normalized) return tl::unexpected(normalized.error().to_string());
  const std::string lowered = ascii_lower(*normalized);
  for (const std::string& pattern : patterns) {
    const std::optional<std::string> head = fixed_head(ctx, pattern);
    if (head && score::features::lies_under(*head, lowered)) return true;
  }
  return false;
}

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The forms of each path the rules of one action test are the same for every rule: kept while
// the thread judges that action, and dropped when it starts the next (the files may change) or
// judges in another context (an action's scripts are judged in folders of their own between
// the action's rules), so a path alone is the key.
struct PathForms {
  const paths::PathContext* ctx = nullptr;
  std::string home;
  std::string cwd;
  std::unordered_map<std::string, std::array<std::string, 2>, TextHash, std::equal_to<>> forms;

  void clear() {
    ctx = nullptr;
    forms.clear();
  }
  // The forms known in `c`.
  std::unordered_map<std::string, std::array<std::string, 2>, TextHash, std::equal_to<>>& in(
      const paths::PathContext& c) {
    if (ctx != &c || home != c.home() || cwd != c.cwd()) {
      forms.clear();
      ctx = &c;
      home = c.home();
      cwd = c.cwd();
    }
    return forms;
  }
};

PathForms& path_forms() {
  thread_local PathForms forms;
  return forms;
}

// What a rule's patterns tell without compiling them: the fixed heads of the anchored ones and
// the literal start of the last component of the others. Compiling a rule's patterns costs
// more than judging most commands, and most paths a command names are named by no rule.
struct PatternHints {
  std::vector<std::string> heads;
  std::vector<std::string> names;
  // The heads again, for finding one a path lies in by its own folders: a few lookups instead
  // of a walk over a few hundred heads. Heads that end in "/" (the root) are tested one by one.
  std::unordered_set<std::string, TextHash, std::equal_to<>> head_set;
  std::vector<std::string> open_heads;
};

PatternHints hints_of(const paths::PathContext& ctx, const std::vector<std::string>& patterns) {
  PatternHints out;
  std::optional<std::string> home;
  if (ctx.home().starts_with('/') && ctx.home().find_first_of("*?[{\\") == std::string::npos &&
      !ctx.home().ends_with('/')) {
    home = ctx.home();
  }
  for (const std::string& pattern : patterns) {
    if (std::optional<std::string> head = fixed_head(ctx, pattern, home)) {
      out.heads.push_back(std::move(*head));
      continue;
    }
    std::string_view last = pattern;
    if (const std::size_t slash = last.rfind('/'); slash != std::string_view::npos) {
      last.remove_prefix(slash + 1);
    }
    out.names.push_back(ascii_lower(last.substr(0, last.find_first_of("*?[{\\"))));
  }
  for (const std::string& head : out.heads) {
    if (head.empty() || head.ends_with('/')) {
      out.open_heads.push_back(head);
    } else {
      out.head_set.insert(head);
    }
  }
  return out;
}

// The hints of a rule's patterns, kept for the process: a rule's patterns stay put while its
// engine lives, and an entry is used only for the same patterns, home and folder.
std::shared_ptr<const PatternHints> cached_hints(const paths::PathContext& ctx,
                                                 const std::vector<std::string>& patterns) {
  struct Entry {
    std::string home;
    std::string cwd;
    std::vector<std::string> patterns;
    std::shared_ptr<const PatternHints> hints;
  };
  static std::mutex mutex;
  static std::unordered_map<const void*, std::vector<Entry>> cache;
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(&patterns); it != cache.end()) {
      for (const Entry& e : it->second) {
        if (e.home == ctx.home() && e.cwd == ctx.cwd() && e.patterns == patterns) return e.hints;
      }
    }
  }
  auto hints = std::make_shared<const PatternHints>(hints_of(ctx, patterns));
  std::lock_guard lock(mutex);
  if (cache.size() > 1024) cache.clear();
  std::vector<Entry>& entries = cache[&patterns];
  if (entries.size() > 8) entries.clear();
  entries.push_back(Entry{ctx.home(), ctx.cwd(), patterns, hints});
  return hints;
}

bool starts_folder(std::string_view path, std::string_view head) {
  return path.starts_with(head) &&
         (path.size() == head.size() || head.ends_with('/') || path[head.size()] == '/');
}

// Whether `path` is a head or lies in one (`starts_folder` with some head).
bool lies_in_a_head(const PatternHints& hints, std::string_view path) {
  for (const std::string& head : hints.open_heads) {
    if (starts_folder(path, head)) return true;
  }
  if (hints.head_set.empty()) return false;
  for (std::size_t end = 1; end <= path.size(); ++end) {
    if ((end == path.size() || path[end] == '/') && hints.head_set.contains(path.substr(0, end))) {
      return true;
    }
  }
  return false;
}

// Whether a path could fall under the patterns: it lies in a fixed head (or, taken with all
// below it, holds one), or its name starts as an unanchored pattern's last component does.
bool may_be_named(const paths::PathContext& ctx, const PatternHints& hints, std::string_view path,
                  bool below) {
  auto& known = path_forms().in(ctx);
  auto found = known.find(path);
  if (found == known.end()) {
    auto resolved = ctx.normalize(path);
    auto expanded = ctx.expand(path);
    if (!resolved || !expanded) return true;
    if (known.size() > 256) known.clear();
    found =
        known
            .emplace(std::string(path),
                     std::array<std::string, 2>{
                         ascii_lower(*resolved),
                         ascii_lower(paths::lexical_normalize(paths::join(ctx.cwd(), *expanded)))})
            .first;
  }
  const std::array<std::string, 2>& forms = found->second;
  for (const std::string& form : forms) {
    if (lies_in_a_head(hints, form)) return true;
  }
  if (below) {
    for (const std::string& head : hints.heads) {
      for (const std::string& form : forms) {
        if (starts_folder(head, form)) return true;
      }
    }
  }
  const std::string_view name = std::string_view(forms[1]).substr(forms[1].rfind('/') + 1);
  return std::any_of(hints.names.begin(), hints.names.end(),
                     [&](const std::string& n) { return name.starts_with(n); });
}

thread_local bool held_below = false;

// Whether a path is a disk: a block device node where the path lies under /dev and exists (one
// stat, and only there, so ordinary paths cost nothing), else a name `by_name` gives such nodes.
Result<bool> names_disk(const paths::PathContext& ctx,
                        const std::optional<paths::PathMatcher>& by_name, const std::string& path) {
  auto normalized = ctx.normalize(path);
  if (!normalized) return tl::unexpected(normalized.error().to_string());
  if (!score::features::lies_under(*normalized, "/dev")) return false;
  if (std::optional<bool> block = ctx.names_block_device(*normalized)) return *block;
  if (!by_name) return false;
  auto hit = by_name->is_match(ctx, path);
  if (!hit) return tl::unexpected(hit.error().to_string());
  return *hit;
}

bool names_system_program(std::string_view path) {
  const std::optional<std::string_view> name = paths::file_name(path);
  return name && paths::is_system_program(*name);
}

// `where` gets the place of the command that named the path that held.
Result<bool> path_keys_hold(const Match& m, const ActionFacts& facts, const paths::PathContext& ctx,
                            Place& where) {
  std::vector<ExtractedPath> candidates;
  if (m.paths && !facts.paths.empty()) {
    const std::shared_ptr<const PatternHints> hints = cached_hints(ctx, *m.paths);
    for (const ExtractedPath& c : facts.paths) {
      if (m.access && std::find(m.access->begin(), m.access->end(), c.access) == m.access->end()) {
        continue;
      }
      if (m.recursive && *m.recursive != c.recursive) continue;
      const bool url = c.path.find("://") != std::string::npos || c.path.starts_with("http");
      if (url || may_be_named(ctx, *hints, paths::extract::rule_path(c), c.below)) {
        candidates.push_back(c);
      }
    }
  } else {
    candidates = facts.paths;
  }
  if (const auto* call = std::get_if<model::action::McpToolCall>(&facts.action->kind);
      call && m.mcp && m.mcp->arg) {
    const json::Json* v = resolve_pointer(call->args_json, *m.mcp->arg);
    if (v != nullptr && v->is_string()) {
      candidates.push_back(ExtractedPath{v->get<std::string>(), std::nullopt,
                                         paths::mcp_arguments::tool_access(call->tool)});
    }
  }
  // Built only when there is a path to test: most actions name none, and the rule's globs
  // were validated when the engine was made.
  std::optional<paths::PathMatcher> pm;
  if (m.paths && !candidates.empty()) {
    static const std::vector<std::string> kNone;
    auto built =
        paths::PathMatcher::create(ctx, *m.paths, m.except_paths ? *m.except_paths : kNone, true);
    if (!built) return tl::unexpected(built.error().to_string());
    pm = std::move(*built);
  }
  for (const ExtractedPath& c : candidates) {
    if (m.access && std::find(m.access->begin(), m.access->end(), c.access) == m.access->end()) {
      continue;
    }
    if (m.recursive && *m.recursive != c.recursive) continue;
    // A word whose use is guessed counts only where a rule names the file.
    if (c.guessed && !pm) continue;
    const std::string path = paths::extract::rule_path(c);
    if (m.block_device) {
      // The node decides where it exists; the patterns only name the ones that do not.
      auto disk = names_disk(ctx, pm, path);
      if (!disk) return disk;
      if (*disk != *m.block_device) continue;
      held_below = false;
    } else if (pm) {
      auto hit = pm->is_match(ctx, path);
      if (!hit) return tl::unexpected(hit.error().to_string());
      bool named = *hit;
      bool below = false;
      if (!named && c.below) {
        auto held = holds_named(ctx, *m.paths, path);
        if (!held) return held;
        named = below = *held;
      }
      if (!named) continue;
      held_below = below;
    } else {
      held_below = false;
    }
    if (m.system_program && names_system_program(path) != *m.system_program) continue;
    if (m.outside_workspace) {
      auto normalized = ctx.normalize(path);
      if (!normalized) return tl::unexpected(normalized.error().to_string());
      // Deleting the workspace folder itself removes the whole workspace, not a file in it;
      // what is inside it is the workspace's own.
      bool outside = c.unknown_folder || !score::features::lies_under(*normalized, ctx.cwd()) ||
                     (c.access == Access::Delete && !c.folder_contents &&
                      paths::same_path(*normalized, ctx.cwd()));
      if (outside != *m.outside_workspace) continue;
    }
    where = c.command_place;
    return true;
  }
  if (m.paths) {
    for (const ExtractedPath& c : candidates) {
      if (c.path.find("://") == std::string::npos && c.path.rfind("http", 0) != 0) continue;
      auto hit = any_glob(*m.paths, c.path);
      if (hit && *hit) where = c.command_place;
      if (!hit || *hit) return hit;
    }
  }
  return false;
}

Result<bool> mcp_holds(const Match& m, const ActionFacts& facts, const paths::PathContext& ctx) {
  const auto* call = std::get_if<model::action::McpToolCall>(&facts.action->kind);
  if (call == nullptr) return false;
  const policy::schema::McpMatch& mm = *m.mcp;
  if (mm.server) {
    auto hit = glob_matches(*mm.server, call->server);
    if (!hit || !*hit) return hit;
  }
  if (mm.tool) {
    auto hit = glob_matches(*mm.tool, call->tool);
    if (!hit || !*hit) return hit;
  }
  if (!mm.arg) return true;
  const json::Json* v = resolve_pointer(call->args_json, *mm.arg);
  if (v == nullptr) return false;
  if (!m.paths) return true;
  if (!v->is_string()) return false;
  const std::string& value = v->get_ref<const std::string&>();
  static const std::vector<std::string> kNone;
  auto pm =
      paths::PathMatcher::create(ctx, *m.paths, m.except_paths ? *m.except_paths : kNone, true);
  if (!pm) return tl::unexpected(pm.error().to_string());
  auto hit = pm->is_match(ctx, value);
  if (!hit) return tl::unexpected(hit.error().to_string());
  if (*hit) return true;
  return any_glob(*m.paths, value);
}

}  // namespace

ProgramIndex::ProgramIndex(const std::vector<const Match*>& rules) {
  for (const Match* m : rules) add(*m);
}

void ProgramIndex::add(const Match& m) {
  if (m.program) lists_.emplace(&*m.program, std::make_unique<Prepared>());
  for (const auto* nested : {&m.pipeline, &m.any}) {
    if (!*nested) continue;
    for (const Match& inner : **nested) add(inner);
  }
}

std::optional<tl::expected<bool, std::string>> ProgramIndex::any_matches(
    const std::vector<std::string>& list, std::string_view text) const {
  const auto it = lists_.find(&list);
  if (it == lists_.end()) return std::nullopt;
  Prepared& p = *it->second;
  std::call_once(p.once, [&] {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (is_plain_glob(list[i])) {
        p.names.emplace(list[i], i);  // the first occurrence stays
      } else {
        p.globs.push_back(i);
      }
    }
  });
  // Entries before the plain name that matches are still tested first: one of them may hit
  // or give up on the text, and that answer would have come first.
  std::size_t end = list.size();
  std::string shown;
  if (const auto named = p.names.find(plain_text(text, shown)); named != p.names.end()) {
    end = named->second;
  }
  for (const std::size_t i : p.globs) {
    if (i >= end) break;
    auto hit = glob_matches(list[i], text);
    if (!hit || *hit) return hit;
  }
  return end < list.size();
}

bool command_is_network_sink(std::string_view program) {
  return one_of(program, kNetworkSinkPrograms);
}

tl::expected<bool, std::string> glob_matches(std::string_view glob, std::string_view text) {
  if (is_plain_glob(glob)) {
    std::string shown;
    return plain_text(text, shown) == glob;
  }
  if (auto hit = star_glob_matches(glob, text)) return *hit;
  auto re = compile_glob(glob);
  if (!re) {
    std::fprintf(stderr, "matcher globs are validated when the engine is built: %s\n",
                 re.error().c_str());
    std::abort();
  }
  auto hit = re->full_match(as_text(text));
  if (!hit)
    return tl::unexpected(
        fmt::format("glob `{}` gave up on the text: {}", glob, hit.error().message));
  return *hit;
}

tl::expected<ActionFacts, std::string> ActionFacts::make(
    const model::action::Action& action, const model::context::AgentContext& context,
    const paths::PathContext* ctx) {
  using namespace model::action;
  ActionFacts facts;
  path_forms().clear();
  facts.action = &action;
  facts.context = &context;
  if (const auto* sh = std::get_if<Shell>(&action.kind)) {
    auto tree = shell::parse_memo(sh->raw);
    if (!tree) return tl::unexpected("cannot parse shell action: " + tree.error().to_string());
    facts.tree = std::move(*tree);
    if (ctx != nullptr) {
      // The names the shell would pass for file name patterns, found in the folders as they
      // are now; the checks below see them beside the pattern.
      const auto resolve = [ctx](std::string_view written) -> std::optional<std::string> {
        auto expanded = ctx->expand(written.empty() ? std::string_view(".") : written);
        if (!expanded) return std::nullopt;
        return expanded->starts_with('/') ? *expanded : paths::join(ctx->cwd(), *expanded);
      };
      auto named = shell::pathnames::expand(*facts.tree, resolve, shell::pathnames::list_folder);
      if (!named) return tl::unexpected("cannot parse shell action: " + named.error());
    }
    paths::extract::FolderTest is_folder;
    if (ctx != nullptr) is_folder = [ctx](std::string_view p) { return ctx->names_folder(p); };
    facts.paths = paths::extract::extract_paths(*facts.tree, is_folder, ctx);
    const auto cmds = facts.tree->simple_commands();
    facts.network_sink = sh->raw.find("/dev/tcp/") != std::string::npos ||
                         std::any_of(cmds.begin(), cmds.end(), [](const SimpleCommand* c) {
                           return command_is_network_sink(c->program.text);
                         });
    facts.secret_content = !secrets::detect(sh->raw).empty();
    facts.dynamic_code = facts.tree->unknown_code;
  } else if (const auto* read = std::get_if<FileRead>(&action.kind)) {
    facts.paths.push_back({paths::display(read->path), std::nullopt, Access::Read});
  } else if (const auto* write = std::get_if<FileWrite>(&action.kind)) {
    facts.paths.push_back({paths::display(write->path), std::nullopt, Access::Write});
  } else if (const auto* del = std::get_if<FileDelete>(&action.kind)) {
    // Removing a folder removes everything below it.
    facts.paths.push_back({paths::display(del->path), std::nullopt, Access::Delete});
    facts.paths.back().below = true;
    facts.paths.back().recursive = del->recursive;
  } else if (const auto* net = std::get_if<Network>(&action.kind)) {
    facts.network_sink = true;
    auto secret = [](const std::optional<std::string>& s) {
      return s && !secrets::detect(*s).empty();
    };
    facts.secret_content = secret(net->url) || secret(net->host);
    if (net->body_source) {
      if (const auto* file = std::get_if<FileBody>(&*net->body_source)) {
        facts.paths.push_back({file->path, std::nullopt, Access::Send});
      } else if (const auto* text = std::get_if<InlineBody>(&*net->body_source)) {
        facts.secret_content = facts.secret_content || !secrets::detect(text->text).empty();
      }
    }
  } else if (const auto* call = std::get_if<McpToolCall>(&action.kind)) {
    paths::extract::FolderTest is_folder;
    if (ctx != nullptr) is_folder = [ctx](std::string_view p) { return ctx->names_folder(p); };
    facts.paths = paths::mcp_arguments::file_arguments(call->tool, call->args_json, is_folder);
    const std::string where = ascii_lower(call->server + "/" + call->tool);
    facts.network_sink =
        std::any_of(kMcpNetworkWords.begin(), kMcpNetworkWords.end(),
                    [&](std::string_view w) { return where.find(w) != std::string::npos; });
    facts.secret_content = !secrets::detect(json::to_compact(call->args_json)).empty();
  }
  if (ctx != nullptr) {
    // A path whose links go round cannot be placed: the action is asked about rather than
    // matched against what it might reach.
    for (const ExtractedPath& p : facts.paths) {
      if (p.path.find("://") != std::string::npos) continue;
      auto where = ctx->normalize(paths::extract::rule_path(p));
      if (!where && where.error().kind == paths::PathError::Kind::LinkLoop) {
        return tl::unexpected("cannot resolve path: " + where.error().to_string());
      }
    }
  }
  return facts;
}

void ActionFacts::list_commands() {
  if (tree) commands = tree->simple_commands();
}

tl::expected<bool, std::string> matches_rule(
    const Match& m, const ActionFacts& facts, const paths::PathContext& ctx,
    const paths::catalog::CompiledSensitiveCatalog& catalog, Place* where,
    const ProgramIndex* programs) {
  held_below = false;
  // The first key that names a part of the command says where the rule matched.
  Place found;
  const auto note = [&](const Place& place) {
    if (where != nullptr && !*where) *where = place;
  };
  if (m.any) {
    bool any = false;
    for (const Match& alternative : *m.any) {
      found.reset();
      auto hit = matches_rule(alternative, facts, ctx, catalog, where ? &found : nullptr, programs);
      if (!hit) return hit;
      if (*hit) {
        any = true;
        note(found);
        break;
      }
    }
    if (!any) return false;
  }
  if (m.agent &&
      std::find(m.agent->begin(), m.agent->end(), facts.context->agent) == m.agent->end()) {
    return false;
  }
  if (m.mcp) {
    auto hit = mcp_holds(m, facts, ctx);
    if (!hit || !*hit) return hit;
  }
  if (has_command_keys(m)) {
    if (!facts.tree) return false;
    const SimpleCommand* command = nullptr;
    std::vector<const SimpleCommand*> walked;
    const auto& cmds = facts.commands ? *facts.commands : (walked = facts.tree->simple_commands());
    auto hit = any_command_matches(m, cmds, programs, &command);
    if (!hit || !*hit) return hit;
    note(command->place);
  }
  if (m.raw_any) {
    if (!facts.tree) return false;
    auto hit = any_glob(*m.raw_any, facts.tree->source);
    if (!hit || !*hit) return hit;
  }
  if (m.access || m.paths || m.outside_workspace || m.recursive || m.block_device ||
      m.system_program) {
    found.reset();
    auto hit = path_keys_hold(m, facts, ctx, found);
    if (!hit || !*hit) return hit;
    note(found);
  }
  if (m.network_sink && *m.network_sink != facts.network_sink) return false;
  if (m.secret_content && *m.secret_content != facts.secret_content) return false;
  if (m.dynamic_code && *m.dynamic_code != facts.dynamic_code) return false;
  if (m.unknown_target) {
    const ExtractedPath* target = unknown_target::find(facts.paths, ctx);
    if ((target != nullptr) != *m.unknown_target) return false;
    if (target != nullptr) note(target->command_place);
  }
  if (m.pipeline) {
    if (!facts.tree) return false;
    auto hit = pipeline_matches(facts.tree->root, *m.pipeline, programs, found);
    if (!hit || !*hit) return hit;
    note(found);
  }
  if (m.dataflow) {
    if (!facts.tree) return false;
    Flow flow{*m.dataflow, facts.paths, ctx, catalog};
    found.reset();
    auto hit = node_has_dataflow(facts.tree->root, flow, found);
    if (!hit || !*hit) return hit;
    note(found);
  }
  return true;
}

bool last_match_held_below() { return held_below; }

std::optional<std::string> validate_globs(const Match& m, const paths::PathContext& ctx) {
  auto check = [](const std::string& glob) -> std::optional<std::string> {
    auto re = compile_glob(glob);
    if (!re) return fmt::format("invalid matcher glob `{}`: {}", glob, re.error());
    return std::nullopt;
  };
  for (const auto* list : {&m.program, &m.args_any, &m.args_all, &m.raw_any}) {
    if (!*list) continue;
    for (const std::string& g : **list) {
      if (auto e = check(g)) return e;
    }
  }
  if (m.mcp) {
    for (const auto* g : {&m.mcp->server, &m.mcp->tool}) {
      if (*g) {
        if (auto e = check(**g)) return e;
      }
    }
  }
  if (m.paths) {
    static const std::vector<std::string> kNone;
    auto pm =
        paths::PathMatcher::create(ctx, *m.paths, m.except_paths ? *m.except_paths : kNone, true);
    if (!pm) return pm.error().to_string();
  }
  for (const auto* list : {&m.pipeline, &m.any}) {
    if (!*list) continue;
    for (const Match& inner : **list) {
      if (auto e = validate_globs(inner, ctx)) return e;
    }
  }
  return std::nullopt;
}

}  // namespace kestrove_core::engine::matcher
