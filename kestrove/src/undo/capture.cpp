#include "undo/capture.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/context.hpp"
#include "kestrove_core/paths/resolve.hpp"
#include "kestrove_core/secrets/secrets.hpp"
#include "kestrove_core/shell/parse.hpp"
#include "undo/binding.hpp"
#include "undo/files.hpp"
#include "undo/path.hpp"
#include "undo/save.hpp"
#include "undo/store.hpp"
#include "undo/wildcard.hpp"

namespace kestrove::undo {

namespace action = kestrove_core::model::action;
namespace core_paths = kestrove_core::paths;
namespace extract = kestrove_core::paths::extract;
using kestrove_core::policy::schema::Access;

namespace {

bool switched_off() {
  const char* value = std::getenv("KESTROVE_UNDO");
  if (!value) return false;
  std::string_view v = value;
  return v == "0" || v == "off" || v == "false";
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

std::string lowercase_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct Target {
  std::string path;
  bool deleted = false;
};

// The candidates of the action, the entry's summary before redaction, and for an MCP call the
// paths its arguments named (the summary does not show them).
struct Plan {
  std::vector<Candidate> candidates;
  std::string summary;
  std::optional<std::vector<std::string>> named{};
};

// How the capture takes one path the extractor found: as a path the command changes (true when
// it goes away), or not at all.
std::optional<bool> change_of(const extract::ExtractedPath& p) {
  // A path in a folder the command moved to without saying which cannot be placed.
  if (p.unknown_folder) return std::nullopt;
  // A word of a program without a row may not be a file at all, and crontab writes the
  // spool through a program of its own: nothing to keep a copy of.
  if (p.guessed || p.program == "crontab") return std::nullopt;
  if (p.access == Access::Write) return false;
  if (p.access == Access::Delete) return true;
  if (p.access == Access::Copy && p.program == "mv") return true;  // the source of a move goes
  return std::nullopt;
}

// Whether the member `name` of a folder matches the last component `pattern` of a path.
bool member_matches(const std::string& pattern, std::string_view name) {
  std::string text = core_paths::display(name);
  if (text.starts_with('.') && !pattern.starts_with('.')) return false;
  return wildcard::go(pattern, text);
}

Plan plan_for(const action::Action& a, const std::optional<std::string>& home) {
  return std::visit(
      [&](const auto& kind) -> Plan {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, action::Shell>) {
          // A command that does not parse saves nothing; the agent's own text is parsed,
          // not the tree the hook built, so the summary and the paths agree.
          auto tree = kestrove_core::shell::parse(kind.raw);
          if (!tree) return {{}, kind.raw};
          const std::string& cwd = a.context.cwd;
          const auto names_folder = [&](std::string_view text) {
            const std::optional<std::string> path = resolve(text, cwd, home);
            return path && is_folder(*path);
          };
          return {shell_candidates(extract::extract_paths(*tree, names_folder), cwd, home),
                  kind.raw};
        } else if constexpr (std::is_same_v<K, action::FileWrite>) {
          return {{{kind.path, false}}, "write " + kind.path};
        } else if constexpr (std::is_same_v<K, action::FileDelete>) {
          return {{{kind.path, true}}, "delete " + kind.path};
        } else if constexpr (std::is_same_v<K, action::McpToolCall>) {
          Plan plan{mcp_candidates(kind.tool, kind.args_json), kind.server + " " + kind.tool};
          plan.named.emplace();
          for (const Candidate& c : plan.candidates) plan.named->push_back(c.text);
          return plan;
        } else {
          return {};
        }
      },
      a.kind);
}

}  // namespace

std::optional<std::string> resolve(std::string_view word, std::string_view cwd,
                                   const std::optional<std::string>& home, bool follow_last) {
  if (word.find_first_of("$`") != std::string_view::npos) return std::nullopt;
  std::string joined;
  if (word == "~" || word.starts_with("~/")) {
    if (!home) return std::nullopt;
    joined = core_paths::join(*home, word.substr(word.size() > 1 ? 2 : 1));
  } else {
    joined = core_paths::join(cwd, word);
  }
  if (!joined.starts_with('/')) return std::nullopt;
  // Where the change really lands: "cfg/../x" with cfg a link is x beside the link's target.
  auto walked = core_paths::resolve_path(joined, core_paths::lookup_entry, follow_last);
  if (!walked) return std::nullopt;
  return *walked;
}

std::vector<std::string> expand(const std::string& path) {
  auto name = core_paths::file_name(path);
  auto folder = path::parent(path);
  if (!name || !folder || name->find_first_of("*?") == std::string_view::npos) return {path};
  std::string pattern = core_paths::display(*name);
  auto members = files::list_members(*folder);
  if (!members) return {};
  std::vector<std::string> out;
  for (const std::string& member : *members) {
    if (member_matches(pattern, member)) out.push_back(core_paths::join(*folder, member));
  }
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return core_paths::compare_paths(a, b) < 0;
  });
  return out;
}

bool expanded_from(const std::string& pattern, const std::string& path) {
  auto name = core_paths::file_name(pattern);
  auto folder = path::parent(pattern);
  auto member = core_paths::file_name(path);
  auto holder = path::parent(path);
  if (!name || !folder || !member || !holder || !core_paths::same_path(*folder, *holder)) {
    return false;
  }
  return member_matches(core_paths::display(*name), *member);
}

std::vector<Candidate> shell_candidates(const std::vector<extract::ExtractedPath>& paths,
                                        std::string_view cwd,
                                        const std::optional<std::string>& home) {
  std::vector<Candidate> out;
  for (const extract::ExtractedPath& p : paths) {
    std::optional<bool> deleted = change_of(p);
    if (!deleted) continue;
    if (!*deleted) {
      // All below the folder the command runs in (an archive unpacked there) is not copied
      // first: the copy would be the whole workspace, made before every such command.
      if (p.below && p.path == ".") continue;
      const std::string* program = p.program ? &*p.program : nullptr;
      bool copies = program && (*program == "mv" || *program == "cp" || *program == "ln" ||
                                *program == "install" || *program == "rsync");
      std::optional<std::string> folder = copies ? resolve(p.path, cwd, home) : std::nullopt;
      // A folder written into: the extractor lists the entries its sources land on.
      if (folder && is_folder(*folder)) continue;
    }
    out.push_back({p.path, *deleted});
  }
  return out;
}

std::vector<Candidate> mcp_candidates(std::string_view tool,
                                      const kestrove_core::json::Json& args) {
  std::string name = lowercase_ascii(tool);
  auto has = [&name](std::string_view word) { return name.find(word) != std::string::npos; };
  bool changes = has("write") || has("edit") || has("delete") || has("remove") || has("move") ||
                 has("rename") || has("create");
  std::vector<Candidate> out;
  if (!changes || !args.is_object()) return out;
  bool removes = has("delete") || has("remove");
  bool moves = has("move") || has("rename");
  for (std::string_view key : {"path", "source", "destination", "file", "target"}) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) continue;
    out.push_back({it->get<std::string>(), removes || (key == "source" && moves)});
  }
  return out;
}

tl::expected<std::optional<std::string>, Error> capture(const action::Action& a,
                                                       const std::optional<std::string>& audit) {
  auto entry = capture_entry(a, audit);
  if (!entry) return tl::unexpected(entry.error());
  if (!*entry) return std::nullopt;
  return (*entry)->id;
}

tl::expected<std::optional<Entry>, Error> capture_entry(const action::Action& a,
                                                        const std::optional<std::string>& audit) {
  if (switched_off()) return std::nullopt;
  std::optional<std::string> home = home_dir();
  Plan plan = plan_for(a, home);
  const std::string& cwd = a.context.cwd;

  std::optional<std::string> store = store_dir();
  // The targets are resolved, so the fence is too: a home reached through a link is still home.
  const auto real = [](const std::optional<std::string>& p) -> std::optional<std::string> {
    if (!p || !p->starts_with('/')) return p;
    return core_paths::resolve_path(*p, core_paths::lookup_entry).value_or(*p);
  };
  path::Fence fence = path::fence(real(home), real(store));
  std::vector<Target> targets;
  for (const Candidate& c : plan.candidates) {
    // Removing or moving away a link takes the link, not what it points to.
    std::optional<std::string> resolved = resolve(c.text, cwd, home, !c.deleted);
    if (!resolved) continue;
    for (std::string& p : expand(*resolved)) {
      bool seen = std::any_of(targets.begin(), targets.end(),
                              [&p](const Target& t) { return core_paths::same_path(t.path, p); });
      if (seen || path::refusal(p, fence)) continue;
      targets.push_back({std::move(p), c.deleted});
    }
  }
  if (targets.empty()) return std::nullopt;
  if (!store) return tl::unexpected(Error::text("no home folder"));

  std::string summary = entry_summary(plan.summary);
  // A summary cut short or with a secret taken out may not show every path the action named:
  // they are kept beside it, for an undo to know them.
  if (!plan.named && summary != plan.summary) {
    plan.named.emplace();
    for (const Candidate& c : plan.candidates) plan.named->push_back(c.text);
  }
  std::vector<std::string> paths;
  for (const Target& t : targets) paths.push_back(t.path);
  // The changes are marked before the record is first written: one write, and no reader ever
  // sees the entry without them.
  auto mark = [&targets, &plan, &audit](Entry& entry) {
    for (std::size_t i = 0; i < entry.items.size(); ++i) {
      Item& item = entry.items[i];
      item.change = item.state == State::Absent ? Change::Added
                    : targets[i].deleted        ? Change::Deleted
                                                : Change::Modified;
    }
    entry.named = plan.named;
    entry.audit = audit;
  };
  auto entry =
      snapshot(*store, paths, std::string(kestrove_core::model::context::name(a.context.agent)),
               a.context.session_id, cwd, summary, std::nullopt, mark);
  if (!entry) return tl::unexpected(entry.error());
  prune(*store);
  return std::move(*entry);
}

std::vector<Named> names_of(std::string_view summary,
                            const std::optional<std::vector<std::string>>& named) {
  std::vector<Named> out;
  for (std::string_view verb : {"write ", "delete "}) {
    if (summary.starts_with(verb) && summary.size() > verb.size()) {
      out.push_back({std::string(summary.substr(verb.size()))});
    }
  }
  if (auto tree = kestrove_core::shell::parse(summary)) {
    // Every destination taken for a folder: whether one was a folder when the action ran or
    // is one now, the copy named it and the entry of each source inside it.
    for (const extract::ExtractedPath& p :
         extract::extract_paths(*tree, [](std::string_view) { return true; })) {
      if (change_of(p)) out.push_back({p.path, p.below});
    }
  }
  if (named) {
    for (const std::string& text : *named) out.push_back({text});
  }
  return out;
}

std::optional<Entry> capture_best_effort(const action::Action& a,
                                         const std::optional<std::string>& audit,
                                         const std::function<void(std::string_view)>& warn) {
  auto entry = capture_entry(a, audit);
  if (entry) return std::move(*entry);
  if (warn) warn("undo capture skipped: " + entry.error().full());
  return std::nullopt;
}

}  // namespace kestrove::undo
