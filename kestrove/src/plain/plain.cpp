/*
 * Turns activity events, action summaries and reason labels into short English. `sentence` ties
 * most of it together: it builds the subject, takes the verb phrase from the rule table, else from
 * the request, else from the summary, and then picks a frame by decision and approver. Summaries
 * are described in the past tense and plain_form turns that back for frames such as "wanted to",
 * so the wording tables and kPlainForms have to be changed together. Nothing here keeps state
 * between calls.
 */
#include "plain/plain.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "common/desktop_words.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/text/trim.hpp"

namespace kestrove::plain {

namespace {

using kestrove_core::text::split_white_space;
using kestrove_core::text::trim;
using Pair = std::pair<std::string_view, std::string_view>;

// Names are matched exactly, so "Claude" is not "claude" and app_name returns it unchanged.
constexpr std::array<Pair, 6> kAppNames = {{
    {"claude", "Claude Code"},
    {"cursor", "Cursor"},
    {"codex", "Codex"},
    {"mcp", "An AI tool"},
    {"shim", "An AI app"},
    {"you", "You"},
}};

// The phrases stand in the form that follows "tried to", so `sentence` and `why` use them without
// plain_form. The array size must equal the number of rows: a spare element would be an empty
// pair, and rule_phrase("") would then find it.
constexpr std::array<Pair, 24> kRulePhrases = {{
    {"priv.sudo", "run something as the Mac's administrator"},
    {"self.tamper", "switch off or change Tessiva Kestrove"},
    {"self.agent_settings", "change an AI app's hook or tool settings in a project"},
    {"canary.trip", "touch a decoy key that Tessiva Kestrove planted"},
    {"user.stopped", "keep working after you pressed Stop"},
    {"secrets.dotenv", "read a secrets file (.env)"},
    {"net.raw_socket", "open a hidden network connection"},
    {"secrets.keychain", "open your Mac's password Keychain"},
    {"destructive.disk", "erase or overwrite a disk"},
    {"exfil.upload_file", "upload a file to the internet"},
    {"rce.pipe_to_shell", "run code straight from the internet"},
    {"persist.autostart", "make something start by itself on your Mac"},
    {"rce.decode_and_exec", "run hidden (scrambled) code"},
    {"mcp.fs_secret_paths", "use a tool to read secret files"},
    {"secrets.browser_data", "read your browser's saved logins and cookies"},
    {"secrets.package_tokens", "read your passwords for publishing code (npm, PyPI)"},
    {"secrets.ssh_private_key", "read your SSH key (it unlocks your servers and GitHub)"},
    {"secrets.content_in_args", "put a password or key into a command"},
    {"exfil.secret_to_network", "send a secret to the internet"},
    {"destructive.git_history", "rewrite or wipe your code history (git)"},
    {"destructive.rm_home_root", "delete your whole home folder or disk"},
    {"secrets.cloud_credentials", "read your cloud passwords (AWS, Google Cloud, Azure)"},
    {"destructive.secret_stores", "change or delete the folders that hold your keys and logins"},
    {"destructive.rm_recursive_outside_ws", "delete folders outside its project"},
}};

// Program names (separated by single spaces) and what running them did; git, the package tools
// and "http…" names are decided in `describe_program`.
struct CommandClass {
  // Compared whole and with case: "rm" does not match inside "rmdir", and "RM" is no match for
  // "rm".
  std::string_view programs;
  std::string_view description;
};
// The first row that holds the name wins. plain_form looks at the opening words of a description,
// so a row with a new verb needs its own row in kPlainForms, unless the verb is the same in both
// tenses, as in "read a file".
constexpr std::array<CommandClass, 16> kCommandClasses = {{
    {"rm rmdir trash unlink", "deleted files"},
    {"mv", "moved or renamed files"},
    {"cp rsync ditto", "copied files"},
    {"ls fd du find tree", "looked through files"},
    {"rg ag grep", "searched files"},
    {"cat bat less more head tail", "read a file"},
    {"sed awk perl patch", "edited files"},
    {"curl wget xh GET PUT POST PATCH DELETE", "talked to a website"},
    {"ssh scp sftp", "connected to another computer"},
    {"open", "opened something"},
    {"kill pkill killall", "stopped a program"},
    {"mkdir touch", "made new files or folders"},
    {"chmod chown", "changed file permissions"},
    {"docker podman kubectl", "managed containers"},
    {"sh zsh bash node deno ruby python python3", "ran a script"},
    {"make mvn swift gradle xcodebuild", "built or tested code"},
}};

// Here `programs` holds git subcommands, not programs. One that is not listed, such as "stash",
// becomes "used git".
constexpr std::array<CommandClass, 7> kGitSubcommands = {{
    {"log diff show status", "looked at code changes (git)"},
    {"push", "uploaded code (git push)"},
    {"pull fetch", "downloaded code changes (git)"},
    {"clone", "downloaded a project (git clone)"},
    {"reset clean rebase", "rewound or cleaned code (git)"},
    {"commit", "saved a code change (git commit)"},
    {"switch branch checkout", "switched code branch (git)"},
}};

// These count as building or testing unless the next word is an install word: "npm test" and bare
// "npm" build, "yarn add x" installs.
constexpr std::string_view kBuildTools = "npm bun pnpm yarn cargo go";
// Without an install word these get the general wording: "pip list" is "ran a command (pip)".
constexpr std::string_view kInstallTools = "uv pip pip3 gem brew";
constexpr std::string_view kInstallWords = "i add install";

// Whether `word` is one of the space-separated names of `list`.
bool in_list(std::string_view list, std::string_view word) {
  while (!list.empty()) {
    // For the last name find gives npos, which min turns into the rest of the list.
    std::size_t end = std::min(list.find(' '), list.size());
    if (list.substr(0, end) == word) return true;
    // Drops the name and its space. After the last name end + 1 would lie past the end, which
    // remove_prefix does not allow, so it is capped and the loop ends on an empty list.
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return false;
}

// The view returned points into the constant tables, so it stays valid after the call.
std::optional<std::string_view> lookup(std::span<const CommandClass> classes,
                                       std::string_view word) {
  for (const CommandClass& c : classes) {
    if (in_list(c.programs, word)) return c.description;
  }
  return std::nullopt;
}

// Text without the separator comes back whole; text that ends in it gives an empty view, which
// describe_program tells as "did something".
std::string_view after_last(std::string_view text, char separator) {
  std::size_t at = text.rfind(separator);
  return at == std::string_view::npos ? text : text.substr(at + 1);
}

// Words that only set up the command ("env", "sudo", assignments) are not its program.
bool is_setup_word(std::string_view word) {
  // The "=" may stand anywhere in the word, so describe_shell also passes over an option such as
  // "--depth=1" when it looks for the subcommand.
  return word == "env" || word == "sudo" || word.find('=') != std::string_view::npos;
}

// `program` is a bare name without its directory. The order of the tests matters: git first, then
// the table, then the "http" prefix, then the package tools, and last the wording that quotes the
// name.
std::string describe_program(std::string_view program, std::optional<std::string_view> sub) {
  if (program.empty()) return "did something";
  if (program == "git") {
    if (sub) {
      if (auto found = lookup(kGitSubcommands, *sub)) return std::string(*found);
    }
    return "used git";
  }
  if (auto found = lookup(kCommandClasses, program)) return std::string(*found);
  // "http" and every longer name that starts with it (httpie's http, https …).
  if (program.starts_with("http")) return "talked to a website";
  // `sub` is empty when the command has a single program word, so it is tested before it is read.
  bool installs = sub && in_list(kInstallWords, *sub);
  if (in_list(kBuildTools, program))
    return installs ? "installed software" : "built or tested code";
  if (installs && in_list(kInstallTools, program)) return "installed software";
  return fmt::format("ran a command ({})", program);
}

// "A=1 env sudo /usr/bin/git push origin" skips three setup words, cuts the path to "git" and
// finds "push", which gives "uploaded code (git push)".
std::string describe_shell(std::string_view command) {
  auto words = split_white_space(command);
  auto program = std::find_if_not(words.begin(), words.end(), is_setup_word);
  // An empty command, or one of setup words alone, ends here; the search below starts at program +
  // 1, which does not exist when program is the end.
  if (program == words.end()) return describe_program("", std::nullopt);
  auto sub = std::find_if_not(program + 1, words.end(), is_setup_word);
  return describe_program(after_last(*program, '/'),
                          sub == words.end() ? std::nullopt : std::optional(*sub));
}

// Past-tense phrases of `describe` and the form that follows "wanted to" or "tried to".
constexpr std::array<Pair, 28> kPlainForms = {{
    {"moved or renamed ", "move or rename "},
    {"built or tested ", "build or test "},
    {"rewound or cleaned ", "rewind or clean "},
    {"looked through ", "look through "},
    {"talked to ", "talk to "},
    {"connected to ", "connect to "},
    {"deleted ", "delete "},
    {"copied ", "copy "},
    {"searched ", "search "},
    {"edited ", "edit "},
    {"opened ", "open "},
    {"stopped ", "stop "},
    {"made ", "make "},
    {"changed ", "change "},
    {"managed ", "manage "},
    {"ran ", "run "},
    {"uploaded ", "upload "},
    {"downloaded ", "download "},
    {"saved ", "save "},
    {"switched ", "switch "},
    {"used ", "use "},
    {"installed ", "install "},
    {"did ", "do "},
    {"took ", "take "},
    {"fetched ", "fetch "},
    {"created ", "create "},
    {"wrote ", "write "},
    {"moved ", "move "},
}};

std::string plain_form(std::string past) {
  // The first match wins, so "moved or renamed " must stand before "moved ", or "moved or renamed
  // files" would become "move or renamed files". Only the opening words change, and text that
  // matches no row is returned as it came.
  for (const auto& [from, to] : kPlainForms) {
    if (past.starts_with(from)) return std::string(to) + past.substr(from.size());
  }
  return past;
}

// `allowed` changes the wording only for "talk" and for approvers not named here; the other
// sentences are fixed. The views are of literals, so the caller may keep them.
std::string_view approver_sentence(std::string_view approver, bool allowed) {
  if (approver == "talk")
    return allowed ? "You allowed it on your phone." : "You said no on your phone.";
  if (approver == "no_ui" || approver == "autonomous" || approver == "daemon_down") {
    return "Nobody was there to answer, so it was stopped.";
  }
  if (approver == "canary") return "Tessiva Kestrove noticed.";
  if (approver == "timeout") return "Nobody answered in time, so it was stopped.";
  if (approver == "paused") return "Protection was paused, so it was stopped without asking you.";
  if (approver == "rate_limit") return "It asked too often, so it was stopped.";
  if (approver == "session_cache") return "You had already allowed this earlier.";
  return allowed ? "You allowed it." : "You said no.";
}

std::string subject(std::string_view agent, const Event& e) {
  std::string app = app_name(agent);
  if (e.probability) {
    // Rounded as a 32-bit float, halves away from zero; below zero (and NaN) is 0.
    float percent = std::round(*e.probability * 100.0f);
    // Converting a negative or NaN float to an unsigned integer is undefined. Both fail the
    // comparison and show 0. For example 0.875 gives 87.5, which rounds to 88.
    std::uint64_t shown = percent > 0.0f ? static_cast<std::uint64_t>(percent) : 0;
    return fmt::format("{} ({}% sure)", app, shown);
  }
  if (e.uncertain) return fmt::format("{} (probably)", app);
  return app;
}

// Zero would read "0 files", but changed_sentence leaves out counts of zero.
std::string files(std::uint64_t count) {
  return count == 1 ? "1 file" : fmt::format("{} files", count);
}

std::string changed_sentence(const std::string& who, const Event& e) {
  std::string place;
  // The place is what follows the first ": ", so "3 files: src/app: x" gives " (src/app: x)". With
  // nothing after it, as in "folder: ", no empty brackets are added.
  if (std::size_t at = e.summary.find(": "); at != std::string_view::npos) {
    std::string_view rest = e.summary.substr(at + 2);
    if (!rest.empty()) place = fmt::format(" ({})", rest);
  }
  std::vector<std::string> parts;
  if (e.added > 0) parts.push_back("added " + files(e.added));
  if (e.modified > 0) parts.push_back("changed " + files(e.modified));
  if (e.deleted > 0) parts.push_back("deleted " + files(e.deleted));
  std::string what;
  // An event whose three counts are all zero still gets a full sentence.
  if (parts.empty()) {
    what = "changed files";
  } else if (parts.size() == 1) {
    what = parts[0];
  } else {
    // Joins all but the last part with commas; the last follows "and". Counts 1, 2, 3 give "added
    // 1 file, changed 2 files and deleted 3 files".
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) what += (i ? ", " : "") + parts[i];
    what += " and " + parts.back();
  }
  return fmt::format("{} {}{}.", who, what, place);
}

// The first `n` Unicode scalar values of UTF-8 text, "…" added when it was longer.
std::string shortened(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    // One step takes a lead byte and the continuation bytes (binary 10xxxxxx) after it, so the cut
    // does not split a character.
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  // `i` reaches the end when the text has at most `n` characters, and then nothing is added. The
  // ellipsis comes on top of the `n` characters.
  return i < s.size() ? std::string(s.substr(0, i)) + "\u2026" : std::string(s);
}

// An address split at its host: (host, path). The query and fragment are left out (they are
// long and may carry keys); a user name and password before "@" are never part of the host.
std::pair<std::string_view, std::string_view> split_url(std::string_view url) {
  url = trim(url);
  std::size_t scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  // npos is the largest value, so min picks whichever mark comes first and keeps everything when
  // there is none. This cut goes before the searches for "/" and "@", so that those characters in
  // a query cannot move the host.
  rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
  // The last "@" counts, so a password that itself contains "@" is dropped whole.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  if (scheme == std::string_view::npos && authority.find('.') == std::string_view::npos)
    return {"", trim(url)};  // not an address with a host: keep it whole as the page
  return {authority, path};
}

// A missing name is replaced by a general one, so a request with neither reads "used a tool of an
// MCP server". Each name is cut at 60 characters.
std::string describe_tool(const Request& r, bool past) {
  std::string tool = r.tool.empty() ? "a tool" : fmt::format("the {} tool", shortened(r.tool, 60));
  std::string server =
      r.server.empty() ? "an MCP server" : fmt::format("the {} server", shortened(r.server, 60));
  return fmt::format("{} {} of {}", past ? "used" : "use", tool, server);
}

}  // namespace

std::string request_host(const Request& r) {
  // The given host wins over the address; one of white space alone counts as empty.
  if (!trim(r.host).empty()) return std::string(trim(r.host));
  return std::string(split_url(r.url).first);
}

std::string describe(const Request& r, bool past) {
  if (r.mcp) return describe_tool(r, past);
  std::string host = request_host(r);
  // The page is a view into r.url, so it stays valid through this function.
  std::string_view page = split_url(r.url).second;
  if (host.empty() && page.empty())
    return past ? "made a network request" : "make a network request";
  if (host.empty()) return fmt::format("{} {}", past ? "fetched" : "fetch", shortened(page, 80));
  // The host came from r.host alone, so there is no page to name and the verb is "connect", not
  // "fetch".
  if (trim(r.url).empty()) return fmt::format("{} {}", past ? "connected to" : "connect to", host);
  std::string what = page.empty() || page == "/" ? "a page" : shortened(page, 80);
  return fmt::format("{} {} from {}", past ? "fetched" : "fetch", what, host);
}

std::string app_name(std::string_view agent) {
  for (const auto& [name, display] : kAppNames) {
    if (name == agent) return std::string(display);
  }
  return std::string(agent);
}

// Ids are matched exactly, and an id outside the table, such as a user's own rule, gives none, so
// callers need a second wording. The phrase goes through for_desktop because some rows name the
// Mac.
std::optional<std::string> rule_phrase(std::string_view rule_id) {
  for (const auto& [id, phrase] : kRulePhrases) {
    if (id == rule_id) return common::for_desktop(phrase);
  }
  return std::nullopt;
}

std::string file_name(std::string_view path) {
  std::string_view trimmed = trim(path);
  // "/" and ".." have no last name and come back as the trimmed text, so "delete /" still says
  // what was deleted.
  if (auto name = kestrove_core::paths::file_name(trimmed)) {
    return kestrove_core::paths::display(*name);
  }
  return std::string(trimmed);
}

std::string describe(std::string_view summary) {
  // Trimmed before the prefixes are tested, and these end in a space: "mcp " becomes "mcp",
  // matches none of them and is told as a shell command.
  std::string_view s = trim(summary);
  if (s.starts_with("computer-use:")) {
    return "took over the mouse to work in other apps (computer use)";
  }
  if (s.starts_with("read ")) return "opened " + file_name(s.substr(5));
  if (s.starts_with("write ")) return "changed " + file_name(s.substr(6));
  if (s.starts_with("delete ")) return "deleted " + file_name(s.substr(7));
  if (s.starts_with("mcp ")) {
    auto words = split_white_space(s.substr(4));
    std::string_view word = words.empty() ? std::string_view("a") : words[0];
    // The server part goes with the last dot: "github.create_issue" is told as "create_issue".
    return fmt::format("used the {} tool", after_last(word, '.'));
  }
  return describe_shell(s);
}

std::optional<std::string> why(std::string_view label) {
  std::string_view l = trim(label);
  // "Stopped by" is matched as a prefix because a rule id follows it; the other two labels must
  // match whole.
  if (l.starts_with("Stopped by") || l == "You were asked" || l == "Needed your answer") {
    return std::nullopt;
  }
  constexpr std::string_view kWouldStop = "Would be stopped: ";
  constexpr std::string_view kWouldAsk = "Would ask first: ";
  std::optional<std::pair<std::string_view, std::string_view>> lead;  // lead, rule id
  if (l.starts_with(kWouldStop)) {
    lead.emplace("Your rules would have stopped this", l.substr(kWouldStop.size()));
  } else if (l.starts_with(kWouldAsk)) {
    lead.emplace("Your rules would have asked you first", l.substr(kWouldAsk.size()));
  }
  if (lead) {
    // A known rule adds what was tried; an unknown one leaves the bare lead, so "Would be stopped:
    // user.mine" gives "Your rules would have stopped this."
    if (auto phrase = rule_phrase(lead->second)) {
      return fmt::format("{}: it tried to {}.", lead->first, *phrase);
    }
    return fmt::format("{}.", lead->first);
  }
  constexpr std::string_view kDeleted = "Deleted ";
  constexpr std::string_view kAtOnce = " items at once";
  // Prefix and suffix can share a space: "Deleted items at once" has 21 characters and matches
  // both, though together they need 22. Without the size test the length below would wrap around
  // to a huge value.
  if (l.starts_with(kDeleted) && l.ends_with(kAtOnce) &&
      l.size() >= kDeleted.size() + kAtOnce.size()) {
    std::string_view count = l.substr(kDeleted.size(), l.size() - kDeleted.size() - kAtOnce.size());
    return fmt::format("It deleted {} files at once.", count);
  }
  constexpr std::string_view kSecret = "Touched a secret file: ";
  if (l.starts_with(kSecret)) {
    return fmt::format("It touched a file that usually holds secrets ({}).",
                       l.substr(kSecret.size()));
  }
  // Other labels are shown as they are, only trimmed; a blank label gives an empty text, not none.
  return std::string(l);
}

std::string sentence(std::string_view agent, const Event& e) {
  std::string who = subject(agent, e);
  if (e.kind == "ran") return fmt::format("{} {}.", who, describe(e.summary));
  if (e.kind == "changed") return changed_sentence(who, e);

  std::optional<std::string> phrase = e.rule ? rule_phrase(*e.rule) : std::nullopt;
  // A rule's phrase wins over the request. Otherwise the request gives the wording and the summary
  // is not read, since describing it would tell the request as a command.
  if (e.request && !phrase && e.rule != "canary.trip") {
    // Told in the right form for each frame: "wanted to fetch …", "fetched …".
    std::string base = describe(*e.request, false);
    // "ask" is tested before the approver, so an open question names nobody. The frames for
    // summaries below keep the same order.
    if (e.decision == "ask") return fmt::format("{} wanted to {}. It asked you first.", who, base);
    if (e.approver) {
      return fmt::format("{} wanted to {}. {}", who, base,
                         approver_sentence(*e.approver, e.decision == "allow"));
    }
    if (e.decision == "deny") return fmt::format("{} tried to {}. Stopped.", who, base);
    return fmt::format("{} {}.", who, describe(*e.request, true));
  }
  // From the rule table this is already in the plain form; from `describe` it is in the past
  // tense.
  std::string what = phrase ? *phrase : describe(e.summary);
  // After "wanted to" and "tried to" the phrase is told in its plain form ("run a command").
  const std::string wanted = phrase ? *phrase : plain_form(what);
  std::optional<std::string_view> answer;
  if (e.approver) answer = approver_sentence(*e.approver, e.decision == "allow");

  if (e.decision == "ask") return fmt::format("{} wanted to {}. It asked you first.", who, wanted);
  if (answer) return fmt::format("{} wanted to {}. {}", who, wanted, *answer);
  if (e.decision == "deny") return fmt::format("{} tried to {}. Stopped.", who, wanted);
  // Reached only without an approver and with a decision other than "ask" or "deny". The table's
  // phrase is in the plain form, "touch a decoy key", so the past tense is written out here.
  if (e.rule == "canary.trip") {
    return fmt::format("{} touched a decoy key that Tessiva Kestrove planted. Worth a look.", who);
  }
  if (e.nothing_changed) {
    // Allowed and saved before it ran, yet every file is as it was: it never happened.
    if (wanted != what) {
      return fmt::format("{} was allowed to {}, but nothing has changed.", who, wanted);
    }
    // plain_form left the phrase as it was, so it may not fit after "allowed to" and goes in
    // brackets. "cat x" ends here, because "read a file" has no row in kPlainForms.
    return fmt::format("{} was allowed to do this, but nothing has changed ({}).", who, what);
  }
  return fmt::format("{} {}.", who, what);
}

}  // namespace kestrove::plain
