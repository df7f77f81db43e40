#include "kestrove_core/engine/search.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "kestrove_core/paths/catalog.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/glob.hpp"
#include "kestrove_core/paths/matcher.hpp"
#include "kestrove_core/regex/regex.hpp"

namespace kestrove_core::engine::search {

namespace {

using policy::schema::Access;

bool has_glob(std::string_view part) {
  return part.find_first_of("*?[]{}\\") != std::string_view::npos;
}

bool reads_by(const policy::schema::Match& m) {
  if (!m.access) return true;
  return std::any_of(m.access->begin(), m.access->end(), [](Access a) {
    return a == Access::Read || a == Access::Copy || a == Access::Send;
  });
}

void collect(const policy::schema::Match& m, std::vector<std::string>& out) {
  if (m.paths && reads_by(m)) out.insert(out.end(), m.paths->begin(), m.paths->end());
  if (m.any) {
    for (const policy::schema::Match& alternative : *m.any) collect(alternative, out);
  }
}

// Where a walk for a normalised pattern starts: the folder its fixed leading components name
// when that lies in the searched folder, the searched folder when the pattern reaches into it
// from above (or anywhere, "**…"), or nothing when the two never meet.
std::optional<std::string> start_of(std::string_view pattern, const std::string& folder) {
  if (pattern.starts_with("**")) return folder;
  paths::Components c = paths::split(pattern);
  std::string fixed = c.absolute ? "/" : "";
  bool reaches_below = false;
  for (std::size_t i = 0; i + 1 < c.parts.size(); ++i) {
    if (has_glob(c.parts[i])) {
      reaches_below = true;
      break;
    }
    fixed = paths::join(fixed, c.parts[i]);
  }
  auto under = [](std::string_view path, std::string_view base) {
    paths::Components p = paths::split(path);
    paths::Components b = paths::split(base);
    return p.absolute == b.absolute && p.parts.size() >= b.parts.size() &&
           std::equal(b.parts.begin(), b.parts.end(), p.parts.begin());
  };
  if (under(fixed, folder)) return fixed;
  // Only a pattern that can name files below its fixed part reaches deeper than it.
  reaches_below =
      reaches_below || (!c.parts.empty() && c.parts.back().find("**") != std::string_view::npos);
  if (under(folder, fixed) && (reaches_below || paths::same_path(folder, fixed))) return folder;
  return std::nullopt;
}

struct Filter {
  std::optional<regex::Regex> regex;
  bool by_name = true;
  // Lower-case ASCII beginnings one of which a matching name must have (none: no such test).
  std::vector<std::string> starts;
  bool matches(std::string_view relative) const {
    if (!regex) return true;
    std::string_view text = relative;
    if (by_name) {
      std::size_t slash = text.find_last_of('/');
      if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
    }
    // A name that cannot begin like any of them is refused without the regex; a byte beyond
    // ASCII where they are compared leaves the answer to the regex's own case folding.
    const auto may_begin = [text](const std::string& b) {
      if (text.size() < b.size()) return false;
      for (std::size_t i = 0; i < b.size(); ++i) {
        char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) return true;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
      }
      return true;
    };
    if (!starts.empty() && std::none_of(starts.begin(), starts.end(), may_begin)) return false;
    auto hit = regex->full_match(paths::display(text));
    return !hit || *hit;  // a match that gives up counts as one
  }
};

// One case-insensitive regex for any of the globs, or nothing when one does not translate.
std::optional<regex::Regex> any_of_globs(std::span<const std::string> globs) {
  const paths::glob::Dialect dialect{.literal_separator = true, .case_insensitive = true};
  std::vector<std::string> sources;
  for (const std::string& g : globs) {
    auto source = paths::glob::translate(g, dialect);
    if (!source) return std::nullopt;
    sources.push_back(std::move(*source));
  }
  auto compiled = regex::Regex::compile(paths::glob::set_source(sources, dialect));
  if (!compiled) return std::nullopt;
  return std::move(*compiled);
}

Filter make_filter(const std::optional<std::string>& filter) {
  Filter f;
  if (!filter || filter->empty() || filter->starts_with('!')) return f;
  std::string text = *filter;
  f.by_name = text.find('/') == std::string::npos;
  if (text.starts_with('/')) text.erase(0, 1);
  f.regex = any_of_globs(std::span<const std::string>(&text, 1));
  return f;
}

// The names a file must bear to match one of the patterns: their last components (a pattern
// ending in "**" lets every name through). Most files of a wide walk fail on the short name
// alone, before the whole path is matched.
Filter name_filter(const std::vector<std::string>& patterns) {
  std::vector<std::string> last;
  for (const std::string& p : patterns) {
    std::string_view tail = p;
    tail.remove_prefix(
        tail.find_last_of('/') == std::string_view::npos ? 0 : tail.find_last_of('/') + 1);
    if (tail.find("**") != std::string_view::npos || tail.empty()) return {};
    last.emplace_back(tail);
  }
  Filter f;
  f.regex = any_of_globs(last);
  // The fixed beginning of each name, compared without the regex; only plain ASCII ones, else
  // every name goes to the regex.
  for (const std::string& name : last) {
    std::string start = name.substr(0, name.find_first_of("*?[]{}\\"));
    for (char& c : start) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    bool plain = !start.empty() && std::all_of(start.begin(), start.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x80;
    });
    if (!plain) {
      f.starts.clear();
      return f;
    }
    f.starts.push_back(std::move(start));
  }
  return f;
}

}  // namespace

std::optional<std::vector<Listed>> list_entries(const std::string& folder) {
  if (folder.find('\0') != std::string::npos) return std::nullopt;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<Listed> out;
  while (const dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      std::string path = paths::join(folder, name);
      is_folder = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({std::string(name), is_folder});
  }
  ::closedir(dir);
  return out;
}

std::vector<std::string> read_patterns(const policy::loader::Policy& policy) {
  std::vector<std::string> out;
  for (const policy::loader::PolicyRule& r : policy.rules) {
    if (r.rule.decision == model::decision::Outcome::Allow) continue;
    collect(r.rule.match, out);
  }
  if (auto catalog = paths::catalog::SensitivePathCatalog::embedded()) {
    for (const auto& family : catalog->families) {
      out.insert(out.end(), family.paths.begin(), family.paths.end());
    }
  }
  return out;
}

std::vector<std::string> protected_reads(const paths::PathContext& ctx, const std::string& folder,
                                         const std::optional<std::string>& filter,
                                         std::span<const std::string> patterns,
                                         const ListEntries& list, std::size_t budget) {
  // Each start walked once, for every pattern that starts there; the deepest (smallest) first,
  // so the named secret folders are seen before a wide walk can use up the budget.
  std::map<std::string, std::vector<std::string>> starts;
  for (const std::string& pattern : patterns) {
    auto normalized = ctx.normalize_pattern(pattern);
    if (!normalized) continue;
    if (auto start = start_of(*normalized, folder)) starts[*start].push_back(*normalized);
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> order(starts.begin(), starts.end());
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return paths::split(a.first).parts.size() > paths::split(b.first).parts.size();
  });
  const Filter keep = make_filter(filter);
  const std::string prefix = folder == "/" ? folder : folder + "/";
  std::vector<std::string> out;
  std::size_t seen = 0;
  for (const auto& [start, named] : order) {
    auto set = paths::build_globs(ctx, named, true);
    if (!set) continue;
    const Filter may_name = name_filter(named);
    std::vector<std::string> pending = {start};
    bool complete = true;
    while (complete && !pending.empty()) {
      std::string dir = std::move(pending.back());
      pending.pop_back();
      auto entries = list(dir);
      if (!entries) continue;
      for (const Listed& e : *entries) {
        if (seen++ >= budget) {
          complete = false;
          break;
        }
        std::string path = paths::join(dir, e.name);
        if (e.folder) {
          pending.push_back(path);
          continue;
        }
        if (!may_name.matches(e.name)) continue;
        auto hit = set->is_match(path);
        if (hit && !*hit) continue;
        if (!keep.matches(std::string_view(path).substr(prefix.size()))) continue;
        out.push_back(std::move(path));
      }
    }
    if (!complete) {
      // Not walked to the end: each pattern of this start stands for what it could name.
      for (const std::string& p : named) {
        out.push_back(p.starts_with("**") ? paths::join(folder, p) : p);
      }
    }
  }
  return out;
}

}  // namespace kestrove_core::engine::search
