#include "kestrove_core/engine/own_program.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "kestrove_core/regex/regex.hpp"

namespace kestrove_core::engine::own_program {

namespace {

using paths::extract::ExtractedPath;
using policy::schema::Access;
using shell::SimpleCommand;

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

std::string_view program_of(const SimpleCommand& c) {
  return shell::normalise_program(c.program.text);
}

bool is_number(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char ch) { return ch >= '0' && ch <= '9'; });
}

std::optional<std::uint32_t> pid_of(std::string_view text) {
  std::uint32_t pid = 0;
  if (!is_number(text)) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return pid;
}

Found tamper(std::string reason) { return {Finding::Tamper, std::move(reason)}; }
Found unknown(std::string reason) { return {Finding::Unknown, std::move(reason)}; }

// The mode a chmod command gives, if it names one before its files.
std::optional<std::string_view> chmod_mode(const SimpleCommand& c) {
  for (const shell::Word& w : c.args) {
    const std::string_view a = w.text;
    if (a.starts_with("--")) {
      if (a.starts_with("--reference")) return std::nullopt;
      continue;
    }
    // chmod reads "-w" or "-rx" as a mode taken away, and "-R" or "-v" as options.
    if (a.size() > 1 && a.front() == '-' &&
        a.find_first_not_of("RcfvHLP", 1) != std::string_view::npos) {
      return a;
    }
    if (a.front() != '-') return a;
  }
  return std::nullopt;
}

// Whether the command behind `path` only adds permissions.
bool only_adds(const ExtractedPath& path, const shell::CommandTree* tree) {
  if (tree == nullptr || !path.program || *path.program != "chmod") return false;
  for (const SimpleCommand* c : tree->simple_commands()) {
    if (program_of(*c) != "chmod" || c->place != path.command_place) continue;
    auto mode = chmod_mode(*c);
    return mode && mode_only_adds(*mode);
  }
  return false;
}

// What writing, removing or moving `where` does to the program files the hooks run.
Found program_file_change(const ExtractedPath& p, const std::string& where,
                          const std::vector<std::string>& programs,
                          const shell::CommandTree* tree) {
  const bool permissions =
      p.program && one_of(*p.program, {"chmod", "chattr", "setfacl", "chown", "chgrp"});
  for (const std::string& program : programs) {
    if (where == program) {
      if (only_adds(p, tree)) continue;
      return tamper("changes the program file that the agents' hooks run");
    }
    // Moving, removing or closing a folder that holds it cuts the hooks off as surely; a file
    // written into such a folder leaves the program where it was.
    const std::string folder = where == "/" ? where : where + "/";
    if (!program.starts_with(folder)) continue;
    if (p.access == Access::Delete || (permissions && !only_adds(p, tree))) {
      return tamper("moves, removes or closes a folder that holds the program the hooks run");
    }
  }
  return {};
}

// Every process a pattern kill reaches among Kestrove's; nothing when the pattern is not one
// the judge can read.
std::optional<bool> pattern_reaches(std::string_view pattern, bool full, bool exact,
                                    bool caseless, bool inverse,
                                    const std::vector<ProcessText>& processes) {
  auto re = regex::Regex::compile(pattern, {.utf = false, .caseless = caseless});
  if (!re) return std::nullopt;
  for (const ProcessText& p : processes) {
    const std::string& subject = full ? p.command_line : p.name;
    auto hit = exact ? re->full_match(subject) : re->is_match(subject);
    if (!hit) return std::nullopt;
    if (*hit != inverse) return true;
  }
  return false;
}

// pgrep, pidof, pkill and killall read a pattern (or names) and options; what they select.
struct Selection {
  std::vector<std::string_view> patterns;
  bool full = false, exact = false, caseless = false, inverse = false, regex = true;
  bool unreadable = false;  // chooses by a file or by criteria alone
};

Selection selection(const SimpleCommand& c) {
  Selection s;
  const std::string_view p = program_of(c);
  const bool killall = p == "killall";
  const bool pidof = p == "pidof";
  s.regex = !killall && !pidof;
  s.exact = killall || pidof;
  const std::string_view valued = killall ? "sunoyZ" : pidof ? "o" : "sugGPtFUdD";
  bool options = true;
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    const std::string_view a = c.args[i].text;
    if (!options || a.size() < 2 || a.front() != '-') {
      s.patterns.push_back(a);
      continue;
    }
    if (a == "--") {
      options = false;
    } else if (a.starts_with("--")) {
      if (a == "--full") s.full = true;
      if (a == "--exact") s.exact = true;
      if (a == "--ignore-case") s.caseless = true;
      if (a == "--inverse") s.inverse = true;
      if (a == "--regexp") s.regex = true;
      if (a.starts_with("--pidfile")) s.unreadable = true;
      if (a.find('=') == std::string_view::npos &&
          one_of(a, {"--signal", "--euid", "--uid", "--group", "--pgroup", "--parent",
                     "--terminal", "--pidfile", "--session", "--user", "--older-than",
                     "--younger-than", "--ns", "--nslist"})) {
        ++i;
      }
    } else if ((a[1] >= '0' && a[1] <= '9') ||
               (a.size() > 2 && std::all_of(a.begin() + 1, a.end(),
                                            [](char ch) { return ch >= 'A' && ch <= 'Z'; }))) {
      // A signal given as "-9" or "-KILL".
    } else {
      for (std::size_t k = 1; k < a.size(); ++k) {
        const char ch = a[k];
        if (ch == 'f' && !killall) s.full = true;
        if (ch == 'x' || (killall && ch == 'e')) s.exact = true;
        if (ch == 'i' && !killall) s.caseless = true;
        if (ch == 'I' && killall) s.caseless = true;
        if (ch == 'v' && !killall) s.inverse = true;
        if (ch == 'r' && killall) s.regex = true;
        if (ch == 'F' && !killall) s.unreadable = true;
        if (valued.find(ch) != std::string_view::npos) {
          if (k + 1 == a.size()) ++i;
          break;
        }
      }
    }
  }
  if (s.patterns.empty()) s.unreadable = true;
  return s;
}

// Whether the processes a pgrep, pidof, pkill or killall selects include Kestrove's; nothing
// when the judge cannot tell.
std::optional<bool> selects_own(const SimpleCommand& c, const OwnProgram& own,
                                std::optional<std::vector<ProcessText>>& processes) {
  const Selection s = selection(c);
  if (s.unreadable) return std::nullopt;
  if (!processes) processes = own.own_processes ? own.own_processes() : std::vector<ProcessText>{};
  for (std::string_view pattern : s.patterns) {
    if (!s.regex) {
      for (const ProcessText& p : *processes) {
        const bool same = s.caseless ? std::equal(pattern.begin(), pattern.end(), p.name.begin(),
                                                  p.name.end(),
                                                  [](char a, char b) {
                                                    return std::tolower(a) == std::tolower(b);
                                                  })
                                     : pattern == p.name;
        if (same) return true;
      }
      continue;
    }
    auto hit = pattern_reaches(pattern, s.full, s.exact, s.caseless, s.inverse, *processes);
    if (!hit || *hit) return hit;
  }
  return false;
}

bool lists_processes(const SimpleCommand& c) {
  return one_of(program_of(c), {"pgrep", "pidof"});
}

// Where a kill finds its process numbers when it reads them (`… | xargs kill`): the numbers the
// other commands of the text print, if the judge can know them.
Found numbers_from_input(const SimpleCommand& kill, const shell::CommandTree& tree,
                         const OwnProgram& own,
                         std::optional<std::vector<ProcessText>>& processes) {
  bool known = false;
  for (const SimpleCommand* c : tree.simple_commands()) {
    if (c == &kill) continue;
    if (lists_processes(*c)) {
      auto hit = selects_own(*c, own, processes);
      if (!hit) return unknown("sends a signal to processes a pattern picks");
      if (*hit) return tamper("sends a signal to a process of Tessiva Kestrove");
      known = true;
    } else if (one_of(program_of(*c), {"echo", "printf"})) {
      for (const shell::Word& w : c->args) {
        if (w.dynamic) return unknown("sends a signal to processes it is told of");
        if (auto pid = pid_of(w.text)) {
          if (own.is_own_process && own.is_own_process(*pid).value_or(false)) {
            return tamper("sends a signal to a process of Tessiva Kestrove");
          }
          known = true;
        }
      }
    }
  }
  if (!known) return unknown("sends a signal to processes whose numbers it reads");
  return {};
}

Found kill_finding(const SimpleCommand& c, const shell::CommandTree& tree, const OwnProgram& own,
                   std::optional<std::vector<ProcessText>>& processes) {
  const bool from_input = std::any_of(c.wrappers.begin(), c.wrappers.end(), [](const auto& w) {
    return shell::normalise_program(w) == "xargs";
  });
  std::vector<const shell::Word*> operands;
  bool options = true;
  bool signal_given = false;
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    const shell::Word& w = c.args[i];
    const std::string_view a = w.text;
    if (options && a == "--") {
      options = false;
    } else if (options && one_of(a, {"-l", "-L", "--list", "--table"})) {
      return {};  // lists signal names
    } else if (options && !signal_given && a.size() > 1 && a.front() == '-') {
      signal_given = true;
      if (one_of(a, {"-s", "-n", "--signal"})) ++i;
    } else {
      options = false;
      operands.push_back(&w);
    }
  }
  Found found;
  for (const shell::Word* w : operands) {
    const std::string_view a = w->text;
    if (a.starts_with('%') || a == "$!" || a == "${!}") continue;  // the shell's own jobs
    if (a == "-1") return tamper("sends a signal to every process, Tessiva Kestrove's too");
    if (auto pid = pid_of(a)) {
      if (own.is_own_process && own.is_own_process(*pid).value_or(false)) {
        return tamper("sends a signal to a process of Tessiva Kestrove");
      }
      continue;
    }
    if (a.starts_with('-') && is_number(a.substr(1))) {
      found = unknown("sends a signal to a process group");
      continue;
    }
    if (!w->dynamic) continue;
    // Numbers a process lookup prints: judged by the processes its pattern picks.
    bool judged = !c.substitutions.empty();
    for (const shell::Substitution& s : c.substitutions) {
      const auto* inner = std::get_if<SimpleCommand>(&s.node.value);
      if (inner == nullptr || !lists_processes(*inner)) {
        judged = false;
        break;
      }
      auto hit = selects_own(*inner, own, processes);
      if (!hit) {
        judged = false;
        break;
      }
      if (*hit) return tamper("sends a signal to a process of Tessiva Kestrove");
    }
    if (!judged) {
      // A variable set earlier in the text from a process lookup (`p=$(pgrep …); kill $p`):
      // a lookup there that picks Kestrove's processes is where the number comes from.
      for (const SimpleCommand* other : tree.simple_commands()) {
        if (other == &c || !lists_processes(*other)) continue;
        auto hit = selects_own(*other, own, processes);
        if (hit && *hit) return tamper("sends a signal to a process of Tessiva Kestrove");
      }
      found = unknown("sends a signal to a process whose number is not known yet");
    }
  }
  if (operands.empty() && from_input) {
    Found read = numbers_from_input(c, tree, own, processes);
    if (read.kind != Finding::None) return read;
  }
  return found;
}

// `find … -exec {} ARGS \;` runs each file it finds with ARGS: the judge cannot know which,
// unless the search names Kestrove's program.
Found found_files_run(const shell::CommandTree& tree) {
  for (const SimpleCommand* c : tree.simple_commands()) {
    if (program_of(*c) != "find") continue;
    for (const shell::Word& w : c->args) {
      if (w.text.find("kestrove") != std::string::npos) {
        return tamper("runs the program of Tessiva Kestrove that it finds");
      }
    }
  }
  return unknown("runs the files it finds, which may be Tessiva Kestrove's program");
}

}  // namespace

bool mode_only_adds(std::string_view mode) {
  if (mode.empty() || mode.find_first_of("-=") != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= mode.size()) {
    std::size_t end = mode.find(',', start);
    if (end == std::string_view::npos) end = mode.size();
    const std::string_view clause = mode.substr(start, end - start);
    const std::size_t plus = clause.find('+');
    if (plus == std::string_view::npos ||
        clause.substr(0, plus).find_first_not_of("ugoa") != std::string_view::npos) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

void name_own_commands(shell::CommandTree& tree, const OwnProgram& own,
                       const paths::PathContext& ctx) {
  if (!own.is_program) return;
  for (const SimpleCommand* c : tree.simple_commands()) {
    const std::string& text = c->program.text;
    if (text.empty() || c->program.dynamic || c->args.empty() || program_of(*c) == "kestrove") {
      continue;
    }
    // The text keeps only the program's name; the path it was started by is in the raw word.
    std::string written = c->program.raw;
    std::erase_if(written, [](char ch) { return ch == '\'' || ch == '"' || ch == '\\'; });
    if (own.acts_as_other && own.acts_as_other(written)) continue;
    std::optional<std::string> file;
    if (written.find('/') != std::string::npos) {
      if (auto where = ctx.normalize(written)) file = *where;
    } else if (own.find_command) {
      file = own.find_command(text);
    }
    if (!file || !own.is_program(*file)) continue;
    // The tree was parsed for this judgement alone: its commands are ours to rename.
    const_cast<SimpleCommand*>(c)->program.text = "kestrove";
  }
}

Found tampering(const shell::CommandTree* tree, const std::vector<ExtractedPath>& paths,
                const OwnProgram& own, const paths::PathContext& ctx) {
  std::optional<std::vector<std::string>> programs;
  for (const ExtractedPath& p : paths) {
    if (p.access != Access::Copy && p.access != Access::Write && p.access != Access::Delete) {
      continue;
    }
    if (p.path.find("://") != std::string::npos) continue;
    auto where = ctx.normalize(paths::extract::rule_path(p));
    if (!where) continue;
    if (p.access == Access::Copy) {
      // `cp "$(command -v kestrove)" x`: a lookup of its program by name, whose answer is not
      // known before the command runs.
      if ((own.is_program && own.is_program(*where)) ||
          (p.unknown_value && p.path.find("kestrove") != std::string::npos)) {
        return tamper("copies or links the program of Tessiva Kestrove");
      }
      continue;
    }
    if (!programs) programs = own.hook_programs ? own.hook_programs() : std::vector<std::string>{};
    Found f = program_file_change(p, *where, *programs, tree);
    if (f.kind != Finding::None) return f;
  }
  Found found;
  if (tree == nullptr) return found;
  std::optional<std::vector<ProcessText>> processes;
  for (const SimpleCommand* c : tree->simple_commands()) {
    const std::string_view p = program_of(*c);
    Found f;
    if (p == "kill") {
      f = kill_finding(*c, *tree, own, processes);
    } else if (c->program.text == "{}" && !c->args.empty()) {
      f = found_files_run(*tree);
    } else if (p == "pkill" || p == "killall") {
      auto hit = selects_own(*c, own, processes);
      if (!hit) f = unknown("sends a signal to processes it cannot be told which");
      if (hit && *hit) f = tamper("sends a signal to a process of Tessiva Kestrove");
    }
    if (f.kind == Finding::Tamper) return f;
    if (f.kind == Finding::Unknown) found = f;
  }
  return found;
}

}  // namespace kestrove_core::engine::own_program
