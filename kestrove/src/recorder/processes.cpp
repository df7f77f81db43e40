/*
 * Takes a snapshot of the running processes and derives facts from it. The listing comes from the
 * platform's process table or, failing that, from two ps runs; both end as process lines plus
 * argument texts by id, which are merged into identities. Those identities then feed the test for
 * children worth recording and the matching against the AI-app catalog, where each process is
 * traced upwards through its parent ids.
 */
#include "recorder/processes.hpp"

#include <cstdlib>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/text/trim.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_platform/process.hpp"
#include "kestrove_platform/process_table.hpp"

namespace kestrove::recorder {

namespace paths = kestrove_core::paths;
namespace protect = kestrove_core::protect;
namespace text = kestrove_core::text;

namespace {

// A tool's standard output as text; empty when it cannot be started. Its exit status and
// errors say nothing the output does not.
std::string tool_output(const std::vector<std::string>& argv) {
  auto run = kestrove_platform::run_capture(argv);
  return run ? paths::display(run->out) : std::string();
}

std::string file_name_text(std::string_view path) {
  auto name = paths::file_name(path);
  return name ? std::string(*name) : std::string();
}

}  // namespace

std::vector<ProcessIdentity> identities(
    const std::vector<PsLine>& lines, const std::map<std::uint32_t, std::string>& arguments,
    const std::function<std::optional<std::string>(const std::string&)>& bundle_id_for) {
  // Holds misses as well as hits, so a bundle without an identifier is not looked up again for its
  // next process.
  std::map<std::string, std::optional<std::string>> bundle_ids;
  std::vector<ProcessIdentity> out;
  out.reserve(lines.size());
  for (const PsLine& line : lines) {
    ProcessIdentity p;
    p.exe = line.exe;
    p.pid = line.pid;
    p.ppid = line.ppid;
    p.pgid = line.pgid;
    if (auto bundle = app_bundle(p.exe)) {
      auto cached = bundle_ids.find(*bundle);
      if (cached == bundle_ids.end()) {
        cached = bundle_ids.emplace(*bundle, bundle_id_for(*bundle)).first;
      }
      p.bundle_id = cached->second;
    }
    // A process without an argument text keeps its entry, with an empty word list.
    if (auto args = arguments.find(p.pid); args != arguments.end()) {
      for (std::string_view word : text::split_white_space(args->second)) p.args.emplace_back(word);
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<ProcessIdentity> list_processes() {
  std::vector<PsLine> lines;
  std::map<std::uint32_t, std::string> arguments;
  if (auto table = kestrove_platform::process_table()) {
    // The same view ps gives: texts decoded leniently, the command line as one text that is
    // split at white space again.
    for (const auto& row : *table) {
      lines.push_back({row.pid, row.ppid, row.pgid, paths::display(row.exe)});
      std::string joined;
      // Word borders inside an argument are lost here: git, commit, -m, "two words" is joined and
      // later split into five words, not four.
      for (const std::string& arg : row.argv) {
        if (!joined.empty()) joined += ' ';
        joined += arg;
      }
      arguments[row.pid] = std::string(text::trim(paths::display(joined)));
    }
  } else {
    // The "=" after each column name suppresses the heading line. The program comes last because
    // its path may contain spaces. The two ps runs are separate snapshots, so a process can turn
    // up in one and not in the other; the merge follows the first.
    lines = parse_ps_ids(tool_output({"ps", "-A", "-o", "pid=,ppid=,pgid=,comm="}));
    arguments = parse_ps_args(tool_output({"ps", "-A", "-o", "pid=,args="}));
  }
  return identities(lines, arguments,
                    [](const std::string& bundle) { return bundle_id_of(bundle); });
}

std::optional<std::string> app_bundle(std::string_view program) {
  std::string path = paths::display(program);
  std::size_t at = path.find(".app/");
  if (at == std::string::npos) return std::nullopt;
  // The 4 is the length of ".app", which leaves the slash out: in
  // /Applications/A.app/Contents/MacOS/A the match is at 15, so the first 19 characters are kept.
  return path.substr(0, at + 4);
}

std::optional<std::string> bundle_id_of(const std::string& bundle) {
  auto plist = paths::read_regular_file(paths::join(bundle, "Contents/Info.plist"));
  if (!plist) return std::nullopt;
  return bundle_id_in(*plist);
}

std::optional<std::string> bundle_id_in(std::string_view plist) {
  // A plist in the binary format normally fails here, since its bytes are seldom valid UTF-8.
  if (!text::is_utf8(plist)) return std::nullopt;
  constexpr std::string_view kKey = "<key>CFBundleIdentifier</key>";
  constexpr std::string_view kOpen = "<string>";
  std::size_t key = plist.find(kKey);
  if (key == std::string_view::npos) return std::nullopt;
  std::size_t open = plist.find(kOpen, key + kKey.size());
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t start = open + kOpen.size();
  std::size_t close = plist.find("</string>", start);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(text::trim(plist.substr(start, close - start)));
}

std::string command_text(const std::vector<std::string>& words) {
  if (words.empty()) return {};
  std::size_t first = 0;
  static const std::set<std::string, std::less<>> kShells = {"bash", "dash", "fish", "zsh", "sh"};
  // The empty check must come before front(), which is undefined on an empty string. A leading "-"
  // means an option, so "bash -c make" keeps its shell name while "bash /x/build.sh --fast"
  // becomes "build.sh --fast".
  if (words.size() >= 2 && kShells.count(file_name_text(words[0])) &&
      (words[1].empty() || words[1].front() != '-')) {
    first = 1;  // a shell running a script file: the script says more
  }
  std::string out = file_name_text(words[first]);
  for (std::size_t i = first + 1; i < words.size(); ++i) {
    out += ' ';
    out += words[i];
  }
  return out;
}

bool is_interesting_child(const ProcessIdentity& process) {
  if (process.exe.find(".app/Contents/") != std::string::npos) return false;
  if (process.args.empty()) return false;
  static const std::set<std::string, std::less<>> kPlumbing = {"ps",   "sh",   "zsh",   "lsof",
                                                               "bash", "fish", "login", "kestrove"};
  // The count includes the program's own name: "zsh -c make" has three words and passes, a bare
  // "-zsh" or "kestrove hook" does not.
  if (kPlumbing.count(file_name_text(process.exe))) return process.args.size() >= 3;
  return true;
}

std::map<std::uint32_t, std::string> cwds(const std::vector<std::uint32_t>& pids) {
  std::map<std::uint32_t, std::string> table;
  if (pids.empty()) return table;
  bool platform = true;
  for (std::uint32_t pid : pids) {
    auto cwd = kestrove_platform::process_cwd(pid);
    // Two levels of absence: an empty outer value means the platform gives no answer this way, so
    // the partial table is dropped and lsof is asked about all ids; an empty inner value leaves
    // out just this process.
    if (!cwd) {
      platform = false;
      break;
    }
    if (*cwd) table[pid] = paths::display(**cwd);
  }
  if (platform) return table;
  std::string list;
  for (std::uint32_t pid : pids) {
    if (!list.empty()) list += ',';
    list += std::to_string(pid);
  }
  // Without -a, lsof would join the -d and -p conditions with "or" and list far more than these
  // processes' working folders.
  return parse_lsof_cwds(tool_output({"lsof", "-a", "-d", "cwd", "-Fpn", "-p", list}));
}

protect::Catalog agents() {
  const char* home = std::getenv("HOME");
  // An empty HOME is treated like an unset one.
  if (home && *home) return protect::full_catalog(home);
  return protect::builtin_agents();
}

std::set<std::uint32_t> app_roots(const std::vector<ProcessIdentity>& processes) {
  // The temporary returned by agents() lives until the end of this full expression, so it outlasts
  // the call that uses the list.
  return app_roots(processes, *agents());
}

std::set<std::uint32_t> app_roots(const std::vector<ProcessIdentity>& processes,
                                  const std::vector<protect::AgentSpec>& catalog) {
  std::set<std::uint32_t> roots;
  for (const ProcessIdentity& p : processes) {
    if (protect::match_process(p, catalog)) roots.insert(p.pid);
  }
  return roots;
}

std::map<std::uint32_t, std::string> attribute(const std::vector<ProcessIdentity>& processes) {
  return attribute(processes, *agents());
}

std::map<std::uint32_t, std::string> attribute(const std::vector<ProcessIdentity>& processes,
                                               const std::vector<protect::AgentSpec>& catalog) {
  std::map<std::uint32_t, std::string> direct;
  std::map<std::uint32_t, const ProcessIdentity*> by_pid;
  // Both tables must be complete before the climb starts, because a parent may stand later in the
  // list than its child. The pointers refer to elements of the caller's vector, which stays
  // unchanged meanwhile.
  for (const ProcessIdentity& p : processes) {
    if (const auto* spec = protect::match_process(p, catalog)) direct[p.pid] = spec->display_name;
    by_pid[p.pid] = &p;
  }
  std::map<std::uint32_t, std::string> out;
  for (const ProcessIdentity& p : processes) {
    std::uint32_t current = p.pid;
    for (int steps = 0;;) {
      // The process itself is tested before its parents, so an app started by another app keeps
      // its own name.
      if (auto hit = direct.find(current); hit != direct.end()) {
        out[p.pid] = hit->second;
        break;
      }
      auto record = by_pid.find(current);
      if (record == by_pid.end()) break;
      std::uint32_t parent = record->second->ppid;
      if (parent == 0 || parent == current) break;
      // Allows 63 climbs: with an app at 1000 and a chain of children, 1063 reaches it on its last
      // climb and 1064 gives up one short. The cap also ends loops in the parent ids, such as 40
      // and 41 naming each other.
      if (++steps == 64) break;
      current = parent;
    }
  }
  return out;
}

}  // namespace kestrove::recorder
