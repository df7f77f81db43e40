/*
 * Turns one recorded event into a sentence plus its target, place, path, command and a background
 * flag. The event's kind picks one of three builders: one groups touched files, one interprets a
 * command that ran, and one extends a sentence already made for an action. They share helpers that
 * compare paths by whole components, split commands on white space, and give files and folders
 * readable names. Each builder works with raw text, and only the finished sentence, target and
 * place have their hidden characters marked at the end. Nothing is kept between calls, and the
 * disk is reached only when a path is tested or its links are resolved.
 */
#include "focus/focus.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/resolve.hpp"
#include "kestrove_core/text/case.hpp"
#include "kestrove_core/text/trim.hpp"
#include "kestrove_core/text/visible.hpp"
#include "plain/plain.hpp"
#include "recorder/places.hpp"

namespace kestrove::focus {
namespace paths = kestrove_core::paths;
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The result is a view into the caller's text, so it must not outlive that text. Text made only of
// white space gives an empty view.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool ends_with(std::string_view s, std::string_view e) { return s.ends_with(e); }

// Components counted as a path library counts them: the root is one.
std::size_t component_count(const paths::Components& c) {
  // "/tmp/x" counts 3 (the root, tmp and x) while "tmp/x" counts 2. The thresholds in plausible()
  // and ran() rely on this count.
  return c.parts.size() + (c.absolute ? 1 : 0);
}

std::string to_text(bool absolute, const std::vector<std::string_view>& parts) {
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The separator goes only between parts, so the root's slash is never doubled: absolute {a, b}
    // gives "/a/b". With no parts the result is "/" or, for a relative path, empty text.
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

// The components of `path` below `home`; none when it does not lie under it.
std::optional<std::vector<std::string_view>> relative(std::string_view home,
                                                      std::string_view path) {
  auto h = paths::split(home);
  auto p = paths::split(path);
  // The size test has to come before std::equal, which reads as many parts from the path as home
  // has. A relative path never lies under an absolute home.
  if (h.absolute != p.absolute || p.parts.size() < h.parts.size()) return std::nullopt;
  // Whole components are compared, so /Users/al is not taken as the parent of /Users/alan. A path
  // equal to home gives an empty list, not none, and callers tell the two apart.
  if (!std::equal(h.parts.begin(), h.parts.end(), p.parts.begin())) return std::nullopt;
  return std::vector<std::string_view>(p.parts.begin() + h.parts.size(), p.parts.end());
}

bool starts_with_path(std::string_view path, std::string_view base) {
  return relative(base, path).has_value();
}

// "/a" gives "/", and "/" gives none. Each call drops one component, which is what ends the upward
// walk in changed().
std::optional<std::string> parent(std::string_view path) {
  auto c = paths::split(path);
  if (c.parts.empty()) return std::nullopt;
  c.parts.pop_back();
  return to_text(c.absolute, c.parts);
}

// Reduces a name to lower-case ASCII letters and digits so that spelling differences vanish:
// ".Note-Kit 2" becomes "notekit2". A name with no such characters gives an empty key, which
// belongs_to() rejects by its length.
std::string ascii_key(std::string_view text) {
  std::string out;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out += c;
    else if (c >= 'A' && c <= 'Z')
      out += static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Matched exactly against the bare program name by read_only(). A name added here lets its
// commands be marked as background, so it belongs only if the program changes nothing in normal
// use.
constexpr std::array kReadOnlyPrograms = {
    "cat",      "less",    "more",     "head",      "tail",
    "bat",      "ls",      "find",     "fd",        "tree",
    "du",       "df",      "grep",     "rg",        "ag",
    "pwd",      "which",   "whereis",  "type",      "stat",
    "file",     "wc",      "ps",       "lsof",      "top",
    "echo",     "printf",  "date",     "env",       "printenv",
    "id",       "whoami",  "uname",    "hostname",  "sw_vers",
    "test",     "true",    "sleep",    "realpath",  "readlink",
    "basename", "dirname", "md5",      "shasum",    "ffprobe",
    "mdfind",   "mdls",    "xattr",    "sysctl",    "system_profiler",
    "pgrep",    "plutil",  "exiftool", "mediainfo", "otool",
    "codesign", "lipo",    "nm"};

template <std::size_t N>
bool one_of(std::string_view word, const std::array<const char*, N>& list) {
  return std::any_of(list.begin(), list.end(), [&](const char* s) { return word == s; });
}

// stat follows links, so a link whose target is gone counts as absent. Any other failure, such as
// a folder that can't be entered, also reads as absent.
bool default_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Uses HOME from the process environment, not the home in FocusInput, so the two can differ when a
// caller passes another home.
bool default_may_look(const std::string& path) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return true;
  return recorder::may_look(home, path);
}

// A path argument the program rule may pick without it existing.
bool plausible(const std::string& path) {
  auto name = paths::file_name(path);
  if (!name) return false;
  // Commands are split on white space alone, so pieces of quoted code or shell syntax can arrive
  // as arguments. These characters give them away.
  if (path.find_first_of("\"',(){}[]$=;|&<>`") != std::string::npos) return false;
  // "a.txt" passes by its dot and "/tmp/x" by its three components. A bare "build" has neither and
  // is refused, since it may as well be a subcommand.
  return name->find('.') != std::string_view::npos || component_count(paths::split(path)) >= 3;
}

// The fallback for when no argument was found on disk, for example after rm has removed its file.
// The program's name decides whether the first or the last plausible argument is the one to name.
std::optional<std::string> program_rule(std::string_view summary,
                                        const std::vector<std::string>& args) {
  std::string prog = program(summary);
  auto ws = words(summary);
  // With one of these flags the arguments hold code or a module name instead of a script file, so
  // the script programs and perl then name no target.
  bool inline_code = std::any_of(ws.begin(), ws.end(), [](const std::string& w) {
    return w == "-c" || w == "-e" || w == "-m" || w == "--eval";
  });
  auto first = [&]() -> std::optional<std::string> {
    for (const auto& a : args)
      if (plausible(a)) return a;
    return std::nullopt;
  };
  auto last = [&]() -> std::optional<std::string> {
    for (auto it = args.rbegin(); it != args.rend(); ++it)
      if (plausible(*it)) return *it;
    return std::nullopt;
  };
  constexpr std::array scripts = {"sh",   "zsh",  "bash",  "bun",    "node",
                                  "ruby", "deno", "swift", "python", "python3"};
  constexpr std::array firsts = {"rm",    "srm",   "tar",   "open",  "rmdir", "trash", "shred",
                                 "touch", "mkdir", "chmod", "chown", "unzip", "unlink"};
  // For mv and cp the last argument is the destination, which is where the files are now.
  constexpr std::array lasts = {"mv",   "cp",   "ln",    "scp",   "sed",
                                "curl", "wget", "rsync", "ditto", "ffmpeg"};
  if (one_of(prog, scripts)) return inline_code ? std::nullopt : first();
  if (one_of(prog, firsts)) return first();
  if (one_of(prog, lasts)) return last();
  if (prog == "perl") return inline_code ? std::nullopt : last();
  return std::nullopt;
}

// The phrase must equal a table entry exactly. If the wording from plain::describe changes, the
// lookup gives none and ran() falls back to its longer "phrase: target" form.
std::optional<std::string_view> verb_of(std::string_view phrase) {
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"read a file", "read"},
      {"edited files", "edited"},
      {"copied files", "copied"},
      {"ran a script", "ran"},
      {"deleted files", "deleted"},
      {"searched files", "searched"},
      {"looked through files", "looked in"},
      {"moved or renamed files", "moved"},
      {"changed file permissions", "changed permissions of"},
      {"made new files or folders", "made"},
  };
  for (const auto& [p, v] : table)
    if (p == phrase) return v;
  return std::nullopt;
}

Focus changed(const FocusInput& in) {
  Focus out;
  // Without items there is nothing to list, so the ready sentence is used and the folder alone
  // decides place and background. Later code calls listed.front() and depends on this return.
  if (in.items.empty()) {
    out.text = in.plain;
    if (in.folder) out.place = place(in.home, *in.folder);
    out.background = in.folder && !in.suspicious && own_state(in.home, *in.folder);
    return out;
  }
  std::vector<const recorder::Touched*> kept;
  // The app's own data, hidden state in the home folder and temporary files are left out, so the
  // sentence is about files the user would care about. The pointers refer to in.items, which
  // outlives them.
  for (const auto& item : in.items) {
    if (own_state(in.home, item.path) || noise(item.path) ||
        belongs_to(in.home, in.app, item.path)) {
      continue;
    }
    kept.push_back(&item);
  }
  // Only background files were touched if none is kept. A suspicious event is never marked as
  // background.
  out.background = !in.suspicious && kept.empty();
  // When every item was filtered out, all of them are listed after all, so the sentence still has
  // a file to name.
  std::vector<const recorder::Touched*> listed = kept;
  if (listed.empty())
    for (const auto& item : in.items) listed.push_back(&item);

  // Climbs from the first file's folder until it holds every listed file. For /h/a/x.js and
  // /h/b/y.js it starts at /h/a, fails on the second file and stops at /h. If the parents run out,
  // the sentence names no folder.
  std::optional<std::string> common = parent(listed.front()->path);
  while (common) {
    bool all = std::all_of(listed.begin(), listed.end(), [&](const recorder::Touched* t) {
      return starts_with_path(t->path, *common);
    });
    if (all) break;
    common = parent(*common);
  }
  std::string suffix = common ? " in " + place(in.home, *common) : "";
  std::string first = name_of(in.home, listed.front()->path);
  const std::string& change = listed.front()->change;
  // Any change other than "deleted" or "added" reads as "changed".
  std::string verb = change == "deleted" ? "deleted" : change == "added" ? "created" : "changed";
  std::size_t count = listed.size();
  if (count == 1) {
    out.text = fmt::format("{} {} {}{}.", in.app, verb, first, suffix);
  } else if (std::any_of(listed.begin(), listed.end(),
                         [&](const recorder::Touched* t) { return t->change != change; })) {
    // The files changed in different ways, so no single verb fits and the neutral "changed" is
    // used.
    out.text = fmt::format("{} changed {} files{}, including {}.", in.app, count, suffix, first);
  } else {
    // Two files are named in full, so 5 files end with "and 3 more" and exactly 2 add nothing.
    std::string more = count >= 3 ? fmt::format(" and {} more", count - 2) : "";
    out.text = fmt::format("{} {} {} files{}: {}, {}{}.", in.app, verb, count, suffix, first,
                           name_of(in.home, listed[1]->path), more);
  }
  out.target = first;
  if (common) out.place = place(in.home, *common);
  // The path is set only for a single file, because several files leave no one path to act on.
  if (count == 1) out.path = listed.front()->path;
  return out;
}

Focus ran(const FocusInput& in) {
  Focus out;
  // Such a summary is no shell command, so it returns before any splitting and leaves place, path
  // and command unset.
  if (in.summary.starts_with("computer-use:")) {
    out.text = fmt::format("{} took over the mouse to work in other apps (computer use).", in.app);
    out.target = "computer use";
    return out;
  }
  std::string phrase = plain::describe(in.summary);
  auto ws = words(in.summary);
  std::vector<std::string> args;
  // Starts at 1 because words() has already dropped wrappers like sudo, which leaves the program
  // itself at index 0.
  for (std::size_t i = 1; i < ws.size(); ++i) {
    std::string_view w = ws[i];
    while (!w.empty() && (w.front() == '\'' || w.front() == '"')) w.remove_prefix(1);
    while (!w.empty() && (w.back() == '\'' || w.back() == '"')) w.remove_suffix(1);
    // The quotes are stripped first, so a quoted flag is recognised too. Flags, wildcards and URLs
    // can't name one file on disk.
    if (w.empty() || w.front() == '-' || w.find('*') != std::string_view::npos ||
        w.find("://") != std::string_view::npos) {
      continue;
    }
    // A relative argument is resolved against the event's folder. Without a folder it stays as
    // written.
    if (w.front() == '/' || !in.folder)
      args.emplace_back(w);
    else
      args.push_back(paths::join(*in.folder, w));
  }
  auto exists = in.exists ? in.exists : default_exists;
  auto looks = in.may_look ? in.may_look : default_may_look;
  std::optional<std::string> target;
  for (const auto& a : args) {
    // Two components are the minimum, which rules out "/" (1) and a lone name. The first argument
    // that passes all three tests wins, and program_rule() is asked only if none does.
    if (component_count(paths::split(a)) >= 2 && exists(a) && looks(a)) {
      target = a;
      break;
    }
  }
  if (!target) target = program_rule(in.summary, args);
  // Without a target the shortened command stands in, so the sentence still says what ran.
  std::string target_text = target ? name_of(in.home, *target) : short_command(in.summary);
  auto verb = verb_of(phrase);
  if (verb && target)
    out.text = fmt::format("{} {} {}.", in.app, *verb, target_text);
  else if (phrase.find(target_text) != std::string::npos)
    out.text = fmt::format("{} {}.", in.app, phrase);
  else
    out.text = fmt::format("{} {}: {}.", in.app, phrase, target_text);
  if (!target_text.empty()) out.target = target_text;
  // The place is the target's folder, or the event's own folder when there is no target or it has
  // no parent.
  std::optional<std::string> where = target ? parent(*target) : std::nullopt;
  if (!where) where = in.folder;
  if (where) out.place = place(in.home, *where);
  out.path = target;
  out.command = in.summary;
  out.background = in.suspicious ? false : read_only(in.summary);
  return out;
}

Focus action(const FocusInput& in) {
  Focus out;
  // Tested for presence, not content: an empty request still keeps its sentence and only leaves
  // the target unset.
  if (in.request) {
    out.text = in.plain;
    if (!in.request->empty()) out.target = *in.request;
    return out;
  }
  std::string_view s = trim(in.summary);
  std::optional<std::string> detail;
  bool ro = false;
  std::string_view rest;
  bool file = false;
  for (std::string_view prefix : {"read ", "write ", "delete "}) {
    if (s.starts_with(prefix)) {
      rest = trim(s.substr(prefix.size()));
      file = true;
      // Of the three file actions only a read can count as background.
      ro = prefix == "read ";
      break;
    }
  }
  if (file) {
    // Named where the change really happened: links on the way resolved (folders we may not
    // look into taken as written).
    std::string where(rest);
    // Only absolute paths are walked. If the walk gives no result, the path stays as written.
    if (where.starts_with('/')) {
      auto looks = in.may_look ? in.may_look : default_may_look;
      auto walked = paths::resolve_path(where, [&looks](const std::string& p) {
        return looks(p) ? paths::lookup_entry(p) : paths::Entry{};
      });
      if (walked) where = std::move(*walked);
    }
    detail = name_of(in.home, where);
    out.path = where;
    if (auto p = parent(where)) out.place = place(in.home, *p);
  } else if (s.starts_with("mcp ")) {
    // No detail is set for these, so the text stays the ready sentence and the target stays empty.
    out.command = std::string(s);
    ro = read_only(s);
  } else {
    std::string sc = in.matched_part ? short_command(*in.matched_part) : std::string();
    // A missing matched part, or one that shortens to nothing, falls back to the whole summary.
    if (sc.empty()) sc = short_command(s);
    if (!sc.empty()) detail = sc;
    out.command = std::string(s);
    ro = read_only(s);
  }
  // The detail is added only if the sentence doesn't already contain it.
  if (!detail || in.plain.find(*detail) != std::string::npos) {
    out.text = in.plain;
  } else {
    // Trailing periods go first, so "Blocked a command." with the detail "rm -rf" becomes "Blocked
    // a command: rm -rf."
    std::string_view base = in.plain;
    while (!base.empty() && base.back() == '.') base.remove_suffix(1);
    out.text = fmt::format("{}: {}.", base, *detail);
  }
  out.target = detail;
  // All four conditions must hold: an event that was denied, had an approver, looks suspicious or
  // may change something stays in the foreground.
  out.background = in.decision == "allow" && !in.has_approver && !in.suspicious && ro;
  return out;
}

}  // namespace

// Drops assignments and wrapper words wherever they stand, so "sudo A=1 git push" gives {git,
// push}. A flag with a value, such as "--depth=1", is kept because it starts with a dash. The
// result may be empty, and callers check for that.
std::vector<std::string> words(std::string_view command) {
  std::vector<std::string> out;
  for (auto w : kestrove_core::text::split_ascii_white_space(command)) {
    if (w.find('=') != std::string_view::npos && !w.starts_with("-")) continue;
    if (w == "env" || w == "sudo" || w == "exec" || w == "command" || w == "builtin") continue;
    out.emplace_back(w);
  }
  return out;
}

// Cuts the folder off the first word: "/usr/bin/git status" gives "git". A command without words
// gives empty text.
std::string program(std::string_view command) {
  auto ws = words(command);
  if (ws.empty()) return "";
  auto slash = ws[0].rfind('/');
  return slash == std::string::npos ? ws[0] : ws[0].substr(slash + 1);
}

namespace {

// The part of a command list a label names: the first that does more than print or move
// around (`echo a; rm -rf x` is about `rm -rf x`).
std::string_view telling_part(std::string_view command) {
  // The parts of a list or pipeline; quotes are not followed, which only a label relies on.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the end so that the last part is closed like the others. "a && b" has an
  // empty stretch between its two ampersands, which is dropped below.
  for (std::size_t i = 0; i <= command.size(); ++i) {
    if (i < command.size() && command[i] != ';' && command[i] != '&' && command[i] != '|' &&
        command[i] != '\n') {
      continue;
    }
    std::string_view part = trim(command.substr(start, i - start));
    if (!part.empty()) parts.push_back(part);
    start = i + 1;
  }
  constexpr std::array harmless = {"echo", "printf", "true", "false", ":",   "cd",
                                   "pwd",  "test",   "[",    "sleep", "set", "export"};
  for (std::string_view part : parts) {
    if (!one_of(program(part), harmless)) return part;
  }
  // If every part is harmless, the first is named. Text made only of separators has no parts and
  // comes back whole.
  return parts.empty() ? command : parts.front();
}

}  // namespace

// Builds a label from the program, a short subcommand and up to two flags: "git push --force
// origin" gives "git push --force". An empty command gives an empty label, which ran() and
// action() both handle.
std::string short_command(std::string_view command) {
  std::string_view part = telling_part(command);
  auto ws = words(part);
  std::string out = program(part);
  std::size_t next = 1;
  // The second word counts as a subcommand only if it is short, is no flag and has no slash. In
  // "rm -rf build" it is a flag, so next stays 1 and the loop below picks up "-rf".
  if (ws.size() >= 2 && ws[1].size() <= 16 && !ws[1].starts_with("-") &&
      ws[1].find('/') == std::string::npos) {
    out += " " + ws[1];
    next = 2;
  }
  // The flags that follow say how it runs: "git push --force", "rm -rf".
  for (std::size_t kept = 0; next < ws.size() && kept < 2; ++next, ++kept) {
    // Stops at the first word that is no flag, or at a flag over 16 characters, which keeps the
    // label short.
    if (!ws[next].starts_with("-") || ws[next].size() > 16) break;
    out += " " + ws[next];
  }
  return out;
}

bool read_only(std::string_view command) {
  std::string prog = program(command);
  auto ws = words(command);
  // These are searched for in the raw text, so even a quoted ">" makes the answer false. The
  // doubtful case then stays visible instead of becoming background.
  if (one_of(prog, kReadOnlyPrograms) && command.find('>') == std::string_view::npos &&
      command.find("-delete") == std::string_view::npos &&
      command.find("-exec") == std::string_view::npos) {
    return true;
  }
  std::string second = ws.size() >= 2 ? ws[1] : "";
  // The subcommand must come right after git. In "git -C repo log" the second word is "-C", so the
  // answer is false.
  if (prog == "git") {
    constexpr std::array git = {"status", "branch",   "remote",    "diff",
                                "show",   "ls-files", "rev-parse", "log"};
    return one_of(second, git);
  }
  return prog == "defaults" && second == "read";
}

std::optional<std::string> setting(std::string_view home, std::string_view path) {
  auto rel = relative(home, path);
  auto name_view = paths::file_name(path);
  // The home folder itself and paths outside it belong to no setting.
  if (!rel || !name_view || rel->empty()) return std::nullopt;
  std::string name = paths::display(*name_view);
  std::string rel_text = paths::display(to_text(false, *rel));
  constexpr std::string_view agents = "Library/LaunchAgents/";
  if (rel_text.starts_with(agents)) {
    std::string_view rest = std::string_view(rel_text).substr(agents.size());
    while (rest.ends_with(".plist")) rest.remove_suffix(6);
    return fmt::format("login item \u201c{}\u201d (starts by itself)", rest);
  }
  if (rel_text.starts_with("Library/Keychains")) return "password Keychain";
  // Only the first component below home is compared, so ~/.env matches while ~/shop/.env does not.
  std::string_view first = (*rel)[0];
  if (first == ".ssh") return fmt::format("SSH keys folder ({})", name);
  if (first == ".aws") return fmt::format("cloud passwords (AWS: {})", name);
  if (first == ".env") return "secrets file (.env)";
  if (first == ".gitconfig") return "Git settings (.gitconfig)";
  for (std::string_view s :
       {".zshrc", ".zshenv", ".zprofile", ".bashrc", ".bash_profile", ".profile"})
    if (first == s) return fmt::format("Terminal settings ({})", name);
  if (first == ".gnupg") return fmt::format("encryption keys ({})", name);
  for (std::string_view s : {".npmrc", ".netrc", ".pypirc"})
    if (first == s) return fmt::format("passwords file ({})", name);
  if (first == ".config") {
    // ~/.config alone names no program. One level deeper, ~/.config/foo/a.yml gives "foo settings
    // (a.yml)".
    if (rel->size() < 2) return std::nullopt;
    return fmt::format("{} settings ({})", paths::display((*rel)[1]), name);
  }
  return std::nullopt;
}

// A sensitive setting's name wins over the file name. A path without a file name, such as "/", is
// shown whole.
std::string name_of(std::string_view home, std::string_view path) {
  if (auto s = setting(home, path)) return *s;
  if (auto name = paths::file_name(path)) return paths::display(*name);
  return paths::display(path);
}

std::string place(std::string_view home, std::string_view folder) {
  auto rel = relative(home, folder);
  if (!rel) return paths::display(folder);
  if (rel->empty()) return "your home folder";
  if (rel->size() == 1) return paths::display((*rel)[0]);
  // Only the last two components are shown: ~/work/shop/src gives "shop › src". The branches above
  // guarantee that there are at least two.
  return paths::display((*rel)[rel->size() - 2]) + " \u203a " + paths::display(rel->back());
}

// Hidden entries right below home count as state unless setting() knows them, so ~/.cache/x is
// state and ~/.ssh/config is not. A prefix added to setting() therefore also changes what counts
// as background.
bool own_state(std::string_view home, std::string_view path) {
  auto rel = relative(home, path);
  if (!rel || rel->empty() || !(*rel)[0].starts_with(".")) return false;
  return !setting(home, path);
}

bool belongs_to(std::string_view home, std::string_view app, std::string_view path) {
  auto rel = relative(home, path);
  if (!rel) return false;
  std::vector<std::string> parts;
  // Lower-cased so that "Library" and "Logs" match the fixed names below whatever their case.
  for (auto p : *rel) parts.push_back(kestrove_core::text::to_lower(paths::display(p)));
  std::optional<std::string> owner;
  // Three parts are needed, so something must lie inside the app's folder; the folder by itself
  // has no owner.
  if (parts.size() >= 3 && parts[0] == ".config") {
    owner = parts[1];
  } else if (parts.size() >= 4 && parts[0] == "library" &&
             (parts[1] == "logs" || parts[1] == "caches" || parts[1] == "application support")) {
    owner = parts[2];
  } else if (parts.size() >= 2 && parts[0].starts_with(".") && parts[0] != ".ssh" &&
             parts[0] != ".aws" && parts[0] != ".gnupg" && parts[0] != ".config") {
    owner = parts[0];
  }
  if (!owner) return false;
  std::string folder_key = ascii_key(*owner);
  // Cuts the qualifier: "Cursor (probably)" becomes "Cursor". Without " (" the whole name stays.
  std::string_view name = app.substr(0, app.find(" ("));
  std::string lower = kestrove_core::text::to_lower(name);
  std::string app_key = ascii_key(lower);
  // Keys of one or two characters would turn up inside many unrelated names.
  if (folder_key.size() < 3 || app_key.size() < 3) return false;
  if (folder_key.find(app_key) != std::string::npos) return true;
  // The reverse test needs at least 4 characters, because a three-letter folder name fits inside
  // too many app names.
  if (folder_key.size() > 3 && app_key.find(folder_key) != std::string::npos) return true;
  std::string piece;
  // Last resort, by single words of the app's name. App "Blue Note Pad" and folder ".notekit" fail
  // both tests above, but "note" has 4 letters and occurs in "notekit", so they match.
  auto piece_fits = [&] {
    return piece.size() >= 4 && folder_key.find(piece) != std::string::npos;
  };
  for (char c : lower) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
    if (alnum) {
      piece += c;
      continue;
    }
    if (piece_fits()) return true;
    piece.clear();
  }
  // The last word has no separator after it, so it is tested here.
  return piece_fits();
}

bool noise(std::string_view path) {
  auto name_view = paths::file_name(path);
  std::string_view name = name_view ? *name_view : std::string_view();
  // The stem ends at the first dot, so "1234567.json" is noise by its 7 digits and "2024.csv" with
  // 4 is not. The length test also keeps an empty stem, as in ".zshrc", from passing all_of, which
  // is true for an empty range.
  std::string_view stem = name.substr(0, name.find('.'));
  if (stem.size() >= 5 &&
      std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  for (std::string_view e : {"-shm", "-wal", ".lock", ".tmp", ".swp", "~"})
    if (ends_with(name, e)) return true;
  return name == ".DS_Store" || name.starts_with("~$") || name.starts_with(".~lock");
}

// Any kind other than "changed" or "ran", even an empty one, is handled as an action.
Focus focus(const FocusInput& input) {
  Focus out = input.kind == "changed" ? changed(input)
              : input.kind == "ran"   ? ran(input)
                                      : action(input);
  // The sentence and its parts name files and commands an agent chose: every reader (the
  // dashboard, insights, the phone, notices) shows them with their hidden characters marked.
  // The path and the command stay as they are, for the actions that use them.
  using kestrove_core::text::visible;
  out.text = visible(out.text);
  if (out.target) out.target = visible(*out.target);
  if (out.place) out.place = visible(*out.place);
  return out;
}

}  // namespace kestrove::focus
