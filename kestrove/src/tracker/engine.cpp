/*
 * Turns JSON lines of process and file events into records of what AI apps ran and which files
 * they changed. feed() is the way in: it first flushes batches that have come due, drops lines
 * without the user's ruid, parses the rest, and keeps a process tree in nodes that ties a pid to
 * an app. Program starts can yield a "ran" record at once, while file changes pass through
 * on_change(), attribute() and add() into batches that flush() later turns into "changed" records.
 * The folders noted by mark_recent() feed guess(), which names a likely app when the tree cannot.
 * Intervals are measured on the monotonic clock, and the stamps on records come from Unix time.
 */
#include "tracker/engine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "agents/ai_like.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_core/protect/process.hpp"
#include "kestrove_core/secrets/secrets.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "recorder/processes.hpp"
#include "undo/path.hpp"

namespace kestrove::tracker {

using Json = nlohmann::ordered_json;
using kestrove::undo::path::within;

namespace {

// Names that on_exec() leaves out of the records unless one of their arguments is an existing
// path: "echo hi" is dropped, "cat notes.txt" is kept when the file exists.
constexpr std::array<std::string_view, 32> kPlainUtilities = {
    "cat",    "base64", "tr",       "grep",  "egrep", "sed",      "awk",     "date",
    "sort",   "uniq",   "head",     "tail",  "cut",   "wc",       "printf",  "echo",
    "env",    "true",   "false",    "tee",   "xargs", "basename", "dirname", "uname",
    "whoami", "id",     "hostname", "sleep", "test",  "[",        "expr",    "seq"};

constexpr std::int64_t kBatchMs = 2000;
constexpr std::int64_t kRepeatMs = 600'000;
// Must agree with the age limit in guess(): at 30,000 ms mark_recent() drops an entry, and guess()
// ignores ages above 29 whole seconds.
constexpr std::int64_t kRecentMs = 30'000;
constexpr std::int64_t kDriverCacheMs = 500;
constexpr std::int64_t kDriverPauseMs = 120'000;
// debug() falls silent for good once this many lines were written, so the debug output stays
// bounded however long the tracker runs.
constexpr std::uint64_t kMaxDebugLines = 3000;
// Caps the items and the folders of a batch separately. The counts in a summary come from the
// items, so they stop at this number too.
constexpr std::size_t kMaxBatchEntries = 50;
constexpr std::size_t kMaxRecent = 20;

}  // namespace

// Returns text that is valid UTF-8, with U+FFFD standing for bytes that don't decode. Paths go
// through here before they are compared or put in a record. Example: the bytes 61 FF 62 become
// "a", one replacement mark, "b".
std::string lossy(std::string_view bytes) {
  if (kestrove_core::text::is_utf8(bytes)) return std::string(bytes);
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t len = 1;
    auto c = static_cast<unsigned char>(bytes[i]);
    // The lead byte merely proposes a length; the is_utf8() test below decides whether the whole
    // sequence holds.
    if (c >= 0xC2 && c <= 0xDF)
      len = 2;
    else if (c >= 0xE0 && c <= 0xEF)
      len = 3;
    else if (c >= 0xF0 && c <= 0xF4)
      len = 4;
    if (c < 0x80) {
      out += bytes[i++];
      continue;
    }
    // A sequence cut off by the end of the input fails the length test, so its bytes are replaced
    // one at a time.
    if (i + len <= bytes.size() && len > 1 && kestrove_core::text::is_utf8(bytes.substr(i, len))) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Steps over one byte, not the proposed length, so a good character right after a broken
      // lead byte survives: E2 41 gives a mark and then "A".
      ++i;
    }
  }
  return out;
}

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  // The size test has to come first, because the unsigned subtraction would wrap for a text
  // shorter than the ending.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool contains(std::string_view s, std::string_view p) {
  return s.find(p) != std::string_view::npos;
}

// The last component (none for "/" or an empty path).
std::optional<std::string> file_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto cut = path.rfind('/');
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  // "/" leaves an empty name after the cut, and "." and ".." name no entry of their own, so these
  // have no file name.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

// The folder holding `path`, none when there is none (a bare name, "/", or empty).
std::optional<std::string> parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/" || path.empty()) return std::nullopt;
  auto cut = path.rfind('/');
  // A bare name gives an empty string here, not nullopt. Callers therefore test for both, as
  // common_dir(), attribute() and add() do.
  if (cut == std::string_view::npos) return std::string();
  // Without this case the parent of "/etc" would come out as an empty string instead of "/".
  if (cut == 0) return std::string("/");
  return std::string(path.substr(0, cut));
}

// Adds a slash just where one is needed: "/" and "a" give "/a", "/w" and "a" give "/w/a", and an
// empty folder gives the bare name.
std::string join(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (folder.back() == '/') return std::string(folder) + std::string(name);
  return std::string(folder) + "/" + std::string(name);
}

// Reads a pid or uid. A missing, negative or non-integer value becomes 0, so 0 also stands for
// "not given" in an EsProcess.
std::uint32_t low32(const Json* value) {
  if (value == nullptr) return 0;
  // Tested before the signed case because the library's is_number_integer() is true for unsigned
  // numbers as well. A larger value keeps its low 32 bits.
  if (value->is_number_unsigned()) return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  if (value->is_number_integer()) {
    auto v = value->get<std::int64_t>();
    return v < 0 ? 0 : static_cast<std::uint32_t>(v);
  }
  return 0;
}

// The pointer refers into `object` and lives no longer than the document does. Nullptr covers both
// a missing name and a value that is no object, which lets callers chain lookups.
const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_of(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A Rust-like debug form of a text: quoted, with quotes and backslashes escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    // Keeps a debug record on one line even when an argument holds a script of several lines.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}
std::string debug_opt(const std::optional<std::string>& value) {
  return value ? "Some(" + debug_quoted(*value) + ")" : std::string("None");
}

// An option that starts with one dash and names the letter c: "-c", "-lc", "-ec".
bool is_c_option(std::string_view arg) {
  // The double dash test keeps out long options such as "--norc", which hold a c too.
  return starts_with(arg, "-") && !starts_with(arg, "--") && contains(arg, "c");
}

// Counts characters, not bytes, by stepping over the length each lead byte announces, so a cut
// does not fall inside a character of valid UTF-8.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    auto c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  // A text that ends in the middle of a character can push i past its end, hence the min.
  return std::string(text.substr(0, std::min(i, text.size())));
}

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

// Whole seconds between two monotonic readings (never negative).
std::int64_t whole_seconds(std::int64_t later, std::int64_t earlier) {
  // Rounds down: 1,999 ms count as 1 second. flush() and guess() both depend on this rounding.
  return later <= earlier ? 0 : (later - earlier) / 1000;
}

}  // namespace

std::string_view change_text(Change change) {
  switch (change) {
    case Change::Created:
      return "Created";
    case Change::Modified:
      return "Modified";
    case Change::Deleted:
      return "Deleted";
    case Change::Renamed:
      return "Renamed";
  }
  // Reached just for a value outside the enum.
  return "Modified";
}

// Builds a process from its event object. The audit token and the executable path are required,
// and without them the process is unusable; the numeric fields fall back to 0.
std::optional<EsProcess> proc_of(const Json& object) {
  const Json* token = member(object, "audit_token");
  if (token == nullptr) return std::nullopt;
  const Json* exe = member(object, "executable");
  auto path = exe ? text_of(member(*exe, "path")) : std::nullopt;
  if (!path) return std::nullopt;
  EsProcess p;
  p.path = std::move(*path);
  p.pid = low32(member(*token, "pid"));
  p.ppid = low32(member(object, "ppid"));
  if (const Json* resp = member(object, "responsible_audit_token"))
    p.responsible_pid = low32(member(*resp, "pid"));
  p.ruid = low32(member(*token, "ruid"));
  return p;
}

std::optional<std::string> file_path(const Json& object) { return text_of(member(object, "path")); }

// Events describe a destination in two shapes: an existing file with its full path, or a new path
// split into folder and file name. The second needs both halves, so a missing one gives none.
std::optional<std::string> destination(const Json& object) {
  if (const Json* existing = member(object, "existing_file")) return file_path(*existing);
  if (const Json* fresh = member(object, "new_path")) {
    const Json* dir = member(*fresh, "dir");
    auto folder = dir ? file_path(*dir) : std::nullopt;
    auto name = text_of(member(*fresh, "filename"));
    if (!folder || !name) return std::nullopt;
    return join(*folder, *name);
  }
  return std::nullopt;
}

// Turns one line into a typed event. Nullopt covers bad JSON, a missing process, an event kind not
// handled below and a body without its required parts; feed() treats these alike and moves on.
std::optional<EsEvent> parse(std::string_view line) {
  auto doc = kestrove_core::json::parse_strict(line);
  if (!doc) return std::nullopt;
  const Json* process = member(*doc, "process");
  if (process == nullptr) return std::nullopt;
  auto proc = proc_of(*process);
  if (!proc) return std::nullopt;
  const Json* event = member(*doc, "event");
  if (event == nullptr || !event->is_object() || event->empty()) return std::nullopt;
  // The event object is keyed by its kind, as in {"exec": {...}}. The ordered JSON type keeps the
  // order of the text, so begin() is the first key of the line. Both references point into doc.
  const std::string& kind = event->begin().key();
  const Json& body = event->begin().value();
  EsEvent out;
  out.process = *proc;
  // Shared ending of the four file kinds: a change without a path is no event at all.
  auto file = [&](Change change, std::optional<std::string> path,
                  std::optional<std::string> dest) -> std::optional<EsEvent> {
    if (!path) return std::nullopt;
    out.kind = EsEvent::Kind::FileChange;
    out.file = FileChange{*proc, std::move(*path), std::move(dest), change};
    return out;
  };
  if (kind == "fork") {
    const Json* child = member(body, "child");
    auto c = child ? proc_of(*child) : std::nullopt;
    if (!c) return std::nullopt;
    out.kind = EsEvent::Kind::Fork;
    out.fork = Fork{*proc, *c};
    return out;
  }
  if (kind == "exec") {
    const Json* target = member(body, "target");
    auto t = target ? proc_of(*target) : std::nullopt;
    if (!t) return std::nullopt;
    out.kind = EsEvent::Kind::Exec;
    // The target is the process as it is after the exec, and on_exec() works from it rather than
    // from out.process.
    out.exec.target = *t;
    if (const Json* args = member(body, "args"); args && args->is_array())
      for (const auto& a : *args)
        if (a.is_string()) out.exec.args.push_back(a.get<std::string>());
    if (const Json* cwd = member(body, "cwd")) out.exec.cwd = file_path(*cwd);
    if (const Json* script = member(body, "script")) out.exec.script = file_path(*script);
    return out;
  }
  if (kind == "exit") {
    out.kind = EsEvent::Kind::Exit;
    out.exit = Exit{proc->pid};
    return out;
  }
  if (kind == "create") {
    const Json* dest = member(body, "destination");
    if (dest == nullptr) return std::nullopt;
    return file(Change::Created, destination(*dest), std::nullopt);
  }
  if (kind == "unlink") {
    const Json* target = member(body, "target");
    if (target == nullptr) return std::nullopt;
    return file(Change::Deleted, file_path(*target), std::nullopt);
  }
  if (kind == "rename") {
    const Json* source = member(body, "source");
    if (source == nullptr) return std::nullopt;
    const Json* dest = member(body, "destination");
    // A rename whose destination can't be read is still reported; on_change() then falls back to
    // the source path.
    return file(Change::Renamed, file_path(*source), dest ? destination(*dest) : std::nullopt);
  }
  if (kind == "close") {
    const Json* modified = member(body, "modified");
    // A close counts as a change just when the event says the file was modified, so plain reads
    // end here.
    if (modified == nullptr || !modified->is_boolean() || !modified->get<bool>())
      return std::nullopt;
    const Json* target = member(body, "target");
    if (target == nullptr) return std::nullopt;
    return file(Change::Modified, file_path(*target), std::nullopt);
  }
  return std::nullopt;
}

bool system_program(std::string_view path) {
  std::string t = lossy(path);
  for (std::string_view p :
       {"/System/", "/usr/", "/bin/", "/sbin/", "/Library/Apple/", "/private/var/"})
    if (starts_with(t, p)) return true;
  return false;
}

// Compares the last path component exactly, so it works both for an executable path ("/bin/zsh")
// and for the first argument of a command ("zsh").
bool is_shell(std::string_view path) {
  auto name = file_name(path);
  if (!name || !kestrove_core::text::is_utf8(*name)) return false;
  for (std::string_view s : {"sh", "bash", "zsh", "dash", "fish", "tcsh", "csh", "ksh"})
    if (*name == s) return true;
  return false;
}

// Decides whether a path is background churn not worth a record. The checks run from broad to
// narrow: fixed folders, endings, media libraries, places below the home folder, and last the
// single path components.
bool is_noise(std::string_view home, std::string_view path) {
  std::string t = lossy(path);
  // The tests below compare absolute prefixes, so an empty or relative path is dropped here.
  if (t.empty() || t[0] != '/') return true;
  for (std::string_view p :
       {"/dev/", "/private/var/", "/var/", "/private/tmp/", "/tmp/", "/System/", "/Library/Caches/",
        "/Library/Logs/", "/private/etc/resolv", "/Volumes/.timemachine"})
    if (starts_with(t, p)) return true;
  for (std::string_view s : {".DS_Store", "-journal", "-shm", "-wal"})
    if (ends_with(t, s)) return true;
  for (std::string_view s :
       {"/.Trash/", ".photoslibrary/", ".musiclibrary/", ".tvlibrary/", ".photolibrary/"})
    if (contains(t, s)) return true;
  std::string h = lossy(home);
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  // The slash after the home folder matters: without it "/Users/al" would also claim
  // "/Users/alice".
  if (!h.empty() && h != "/" && starts_with(t, h + "/")) {
    std::string_view r = std::string_view(t).substr(h.size() + 1);
    if (starts_with(r, "Library/")) {
      std::string_view rest = r.substr(8);
      // A folder on this list returns at once and so skips the component check at the end:
      // "Library/Mobile Documents/x/node_modules/y" is not noise. Everything else in the home
      // Library is.
      for (std::string_view keep : {"LaunchAgents/", "Keychains/", "Mobile Documents/",
                                    "CloudStorage/", "Mail/", "Messages/"})
        if (starts_with(rest, keep)) return false;
      return true;
    }
    // These are plain prefixes. An entry without a final slash also covers longer names, so
    // ".zsh_history" takes in ".zsh_history.old".
    for (std::string_view p : {".cache/",
                               ".local/state/tessiva/",
                               ".tessiva-talk/",
                               ".npm/_cacache/",
                               ".npm/_logs/",
                               ".cargo/registry/",
                               ".cargo/git/",
                               ".rustup/",
                               ".gradle/caches/",
                               ".zsh_history",
                               ".zsh_sessions/",
                               ".bash_history",
                               ".python_history",
                               ".node_repl_history",
                               ".lesshst",
                               ".viminfo",
                               ".claude/projects/",
                               ".claude/todos/",
                               ".claude/shell-snapshots/",
                               ".claude/statsig/",
                               ".claude.json",
                               ".codex/sessions/",
                               ".codex/log/",
                               ".cursor/extensions/",
                               ".vscode/extensions/",
                               ".cursor-server/",
                               ".config/tessiva/kestrove/dashboard"})
      if (starts_with(r, p)) return true;
  }
  std::string_view rest = t;
  while (!rest.empty()) {
    auto cut = rest.find('/');
    // Components are compared whole: "/w/target/a.o" is noise, "/w/targets/a.o" is not. The last
    // component is tested as well, and without a further slash substr() takes the rest of the
    // text.
    std::string_view comp = rest.substr(0, cut);
    for (std::string_view n :
         {".git", "venv", "Pods", ".venv", ".next", "target", ".build", ".cache", ".Trash",
          ".DS_Store", ".gradle", "DerivedData", "__pycache__", "node_modules"})
      if (comp == n) return true;
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return false;
}

// Strips a final dot with four or more digits, so that numbered variants of a file share one name:
// "notes.txt.48213" becomes "notes.txt", while "lib.so.12" stays as it is.
std::string base_name(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string(name);
  std::string_view digits = name.substr(dot + 1);
  if (digits.size() >= 4 &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::string(name.substr(0, dot));
  return std::string(name);
}

// Finds the deepest folder that holds all the given ones by climbing from the first until each of
// the others fits. "/w/a/x" and "/w/b" give "/w".
std::optional<std::string> common_dir(const std::vector<std::string>& folders) {
  if (folders.empty()) return std::nullopt;
  std::optional<std::string> current = folders.front();
  for (std::size_t i = 1; i < folders.size(); ++i) {
    while (current && !within(folders[i], *current)) {
      current = parent_of(*current);
      // parent_of() reports the parent of a bare name as an empty string; that means no common
      // folder here.
      if (current && current->empty()) current.reset();
    }
    if (!current) return std::nullopt;
  }
  return current;
}

Tracker::Tracker(std::string home_, std::uint32_t uid_, Env env)
    : home(std::move(home_)), uid(uid_), env_(std::move(env)) {
  // Built once so that feed() can turn away other users' lines with a text search, before the cost
  // of parsing. The match is rough: the needle for 501 is also found in 5010, and it may belong to
  // another process in the line. on_exec() and on_change() therefore compare the ruid again.
  ruid_needle_ = "\"ruid\":" + std::to_string(uid);
  ruid_needle_space_ = "\"ruid\": " + std::to_string(uid);
}

std::int64_t Tracker::now_unix() const {
  auto ms = env_.unix_ms();
  return ms < 0 ? 0 : ms / 1000;
}

void Tracker::debug(std::string_view line) {
  if (!env_.debug_write) return;
  // Filtered lines return before the counter moves, so they don't use up the limit.
  if (env_.debug_only && !contains(line, *env_.debug_only)) return;
  if (debug_lines >= kMaxDebugLines) return;
  ++debug_lines;
  env_.debug_write(line);
}

// Tells whether a program belongs to the tracker itself, whose activity must not be recorded. The
// checks go from cheap to costly: fixed path, install folder, file identity, then the hash.
bool Tracker::is_self(std::string_view path) {
  if (path == "/usr/bin/eslogger") return true;
  if (!env_.self.install_dir.empty() && within(path, env_.self.install_dir)) return true;
  std::string key(path);
  // A path named like ours is looked at afresh each time (never from the cache): the file
  // there may be replaced, and only a byte-identical copy of our program counts.
  const std::string text = lossy(path);
  if (contains(text, "kestrove") || contains(text, "Kestrove.app")) {
    if (env_.self.file && env_.file_id && env_.file_id(key) == env_.self.file) return true;
    // With no hash of our own, or no way to hash a file, nothing can be compared and the answer is
    // no.
    if (env_.self.sha256.empty() || !env_.file_sha256) return false;
    return env_.file_sha256(key) == env_.self.sha256;
  }
  if (!env_.self.file || !env_.file_id) return false;
  // Programs with other names are asked about again and again, so their answer is kept per path.
  if (auto it = self_cache_.find(key); it != self_cache_.end()) return it->second;
  bool self = env_.file_id(key) == env_.self.file;
  // Emptying the whole cache keeps it bounded; dropped answers are simply worked out again.
  if (self_cache_.size() >= 4096) self_cache_.clear();
  self_cache_.emplace(std::move(key), self);
  return self;
}

// Looks the program up in the catalog and returns the display name of its entry. Without a
// catalog, or without a match, there is none.
std::optional<std::string> Tracker::identify(std::uint32_t pid, std::uint32_t ppid,
                                             const std::string& program,
                                             const std::vector<std::string>& args) {
  kestrove_core::protect::ProcessIdentity identity;
  identity.exe = program;
  identity.args = args;
  if (auto bundle = kestrove::recorder::app_bundle(program)) {
    auto it = bundle_ids.find(*bundle);
    // The result is stored even when no bundle id was found, so a bundle is looked up once rather
    // than at every exec.
    if (it == bundle_ids.end())
      it = bundle_ids.emplace(*bundle, env_.bundle_id ? env_.bundle_id(*bundle) : std::nullopt)
               .first;
    identity.bundle_id = it->second;
  }
  identity.pid = pid;
  identity.ppid = ppid;
  auto catalog = env_.catalog ? env_.catalog() : nullptr;
  if (!catalog) return std::nullopt;
  const auto* spec = kestrove_core::protect::match_process(identity, *catalog);
  if (spec == nullptr) return std::nullopt;
  return spec->display_name;
}

std::vector<Observed> Tracker::feed(std::string_view line) {
  ++events;
  // Runs before the line is looked at, so due batches go out even on lines of other users. Batches
  // do not leave by themselves: with no further lines they wait for a direct call of flush().
  std::vector<Observed> out = flush(false);
  if (!contains(line, ruid_needle_) && !contains(line, ruid_needle_space_)) return out;
  ++from_user;
  auto event = parse(line);
  if (!event) return out;
  switch (event->kind) {
    case EsEvent::Kind::Fork: {
      const auto& f = event->fork;
      auto it = nodes.find(f.process.pid);
      Node child;
      if (it != nodes.end()) {
        // A fork starts as a copy of its parent, so the child keeps the app, depth and bundle
        // until it execs. Since it holds its own copy, it also keeps them after the parent's exit
        // removes the parent's node.
        child = it->second;
      } else {
        // The parent was not seen, for example because it started before the tracker. The child
        // gets a node without an app, which attributes nothing by itself.
        child.exe = f.child.path;
        child.bundle = kestrove::recorder::app_bundle(f.child.path);
        child.depth = 1;
      }
      // The copied node still carries the parent's own ppid, so it has to be replaced.
      child.ppid = f.process.pid;
      nodes[f.child.pid] = std::move(child);
      break;
    }
    case EsEvent::Kind::Exit:
      // The system reuses pids; a node left behind would hand its app to an unrelated process.
      nodes.erase(event->exit.pid);
      break;
    case EsEvent::Kind::Exec:
      on_exec(event->exec, out);
      break;
    case EsEvent::Kind::FileChange:
      on_change(event->file);
      break;
  }
  return out;
}

// Works in two halves: it first rebuilds the node of the process, which later events depend on,
// and then decides whether the command is worth a "ran" record. The early returns of the second
// half must stay below the point where the node is stored.
void Tracker::on_exec(const Exec& exec, std::vector<Observed>& out) {
  const EsProcess& t = exec.target;
  ++programs;
  auto find_id = [&] {
    std::optional<std::string> id;
    // The script is tried before the executable, so a tool run by an interpreter is recognised by
    // its own file and not by the interpreter's.
    if (exec.script) id = identify(t.pid, t.ppid, *exec.script, exec.args);
    if (!id) id = identify(t.pid, t.ppid, t.path, exec.args);
    return id;
  };
  std::optional<std::string> id = find_id();
  if (env_.debug_write) {
    // Arguments may carry secrets (tokens on command lines): the debug file shows them redacted.
    std::string args = "[";
    for (std::size_t i = 0; i < exec.args.size(); ++i) {
      if (i) args += ", ";
      args += debug_quoted(kestrove_core::secrets::redact(exec.args[i]));
    }
    args += "]";
    debug("exec pid=" + std::to_string(t.pid) + " ppid=" + std::to_string(t.ppid) + " exe=" +
          t.path + " script=" + debug_opt(exec.script) + " args=" + args + " id=" + debug_opt(id));
  }
  std::optional<Node> parent;
  // Taken as a copy, because it is still read after nodes has been written below.
  if (auto it = nodes.find(t.ppid); it != nodes.end()) parent = it->second;
  auto own_bundle = kestrove::recorder::app_bundle(t.path);

  Node node;
  node.exe = t.path;
  node.args = exec.args;
  node.ppid = t.ppid;
  if (id) {
    // Depth is the distance from the app: 0 for the app itself, 1 for what it starts, 2 for what
    // that starts. The test for what to show relies on these numbers.
    node.app = id;
    node.depth = 0;
  } else if (parent && parent->app) {
    node.app = parent->app;
    // A helper from the same bundle still counts as the app, so commands started by it stay at
    // depth 1.
    if (own_bundle && parent->bundle && *own_bundle == *parent->bundle)
      node.depth = 0;
    else
      node.depth = parent->depth == 255 ? 255 : static_cast<std::uint8_t>(parent->depth + 1);
  } else {
    node.depth = 1;
    // No app is known through the parent, so the process that the system holds responsible is
    // asked instead.
    if (auto it = nodes.find(t.responsible_pid); it != nodes.end() && it->second.app)
      node.app = it->second.app;
  }
  if (is_shell(t.path)) {
    std::string joined;
    for (std::size_t i = 0; i < exec.args.size(); ++i) {
      if (i) joined += ' ';
      joined += exec.args[i];
    }
    // Marks shells that take their commands from elsewhere than a "-c" argument. {"zsh", "-l"} is
    // marked and {"bash", "-lc", "ls"} is not, unless its text matches one of the patterns tested
    // here. A marked shell gets no record; its children do instead.
    if (contains(joined, "__cursor_command") ||
        (contains(joined, "read ") && contains(joined, "<&")))
      node.reads_commands = true;
    else
      node.reads_commands = std::none_of(exec.args.begin(), exec.args.end(),
                                         [](const std::string& a) { return is_c_option(a); });
  }
  node.bundle = own_bundle;
  // An app process outside a bundle takes over its parent's, so that helpers from that bundle
  // still compare equal to it.
  if (!node.bundle && node.depth == 0 && parent) node.bundle = parent->bundle;
  // These are read out now because the node is moved into the map next.
  const bool reads_commands = node.reads_commands;
  const std::uint8_t depth = node.depth;
  const std::optional<std::string> app = node.app;
  nodes[t.pid] = std::move(node);

  if (!app) return;
  // Placed before the filters, so commands that get no record still show guess() where the app is
  // working.
  if (exec.cwd) mark_recent(*app, *exec.cwd);

  // The test for empty args also protects the args.front() calls below.
  if (t.ruid != uid || is_self(t.path) || reads_commands || exec.args.empty()) return;
  // Shows the command an app gave, not what that command starts in turn. With app, "zsh -c make"
  // and make, the shell at depth 1 is shown and make is not. With app, "zsh -l" and git, the shell
  // reads commands, so git at depth 2 is shown and its own children are not.
  bool shown_depth = (depth == 1 && !own_bundle) ||
                     (depth == 2 && parent && parent->reads_commands && !own_bundle);
  if (!shown_depth) return;

  auto first = file_name(exec.args.front());
  std::string name = first && kestrove_core::text::is_utf8(*first) ? *first : std::string();
  if (std::find(kPlainUtilities.begin(), kPlainUtilities.end(), name) != kPlainUtilities.end()) {
    if (exec.args.size() == 1) return;
    bool touches = false;
    for (std::size_t i = 1; i < exec.args.size() && !touches; ++i) {
      const std::string& a = exec.args[i];
      // Options are no paths, and neither is a very long argument, such as an inline program;
      // these are not looked up on disk.
      if (a.empty() || starts_with(a, "-") || a.size() > 1024) continue;
      // Relative arguments are resolved against the working folder of the command: "src/a.c" in
      // "/w" is looked up as "/w/src/a.c".
      std::string where = a[0] == '/' || !exec.cwd ? a : join(*exec.cwd, a);
      touches = env_.exists && env_.exists(where);
    }
    if (!touches) return;
  }

  // A "-c" shell shows the command it was given, anything else its readable command line.
  std::string text;
  bool from_shell = false;
  if (is_shell(exec.args.front()))
    for (std::size_t i = 0; i + 1 < exec.args.size(); ++i)
      if (is_c_option(exec.args[i])) {
        // The command is the argument right after the option: {"bash", "-lc", "npm test"} is shown
        // as "npm test". The loop stops one short of the end so that this argument exists.
        text = exec.args[i + 1];
        from_shell = true;
        break;
      }
  if (!from_shell) text = kestrove::recorder::command_text(exec.args);
  // Redaction sees the whole text, before the cut to 400 characters further down; a secret sliced
  // by the cut could be harder to recognise.
  std::string shown = kestrove_core::secrets::redact(text);
  if (trim(shown).empty()) return;
  // The key holds the full redacted text, so two commands that differ after the 400th character
  // count as different ones.
  if (!fresh("ran|" + *app + "|" + shown)) return;
  ++record_seq;
  Observed r;
  r.unix = now_unix();
  r.app = *app;
  r.kind = "ran";
  r.summary = first_chars(shown, 400);
  r.folder = exec.cwd;
  r.exact = true;
  // The sequence number keeps ids apart when several records share a second, as in "t1700000000-7"
  // and "t1700000000-8".
  r.id = "t" + std::to_string(r.unix) + "-" + std::to_string(record_seq);
  out.push_back(std::move(r));
}

void Tracker::on_change(const FileChange& change) {
  const EsProcess& p = change.process;
  if (p.ruid != uid || is_self(p.path)) return;
  // A rename is recorded under its new name where that is known, any other change under its own
  // path.
  const std::string& target = change.destination ? *change.destination : change.path;
  if (env_.debug_write) {
    debug("file " + std::string(change_text(change.change)) + " pid=" + std::to_string(p.pid) +
          " ppid=" + std::to_string(p.ppid) + " resp=" + std::to_string(p.responsible_pid) +
          " path=" + target + " noise=" + (is_noise(home, target) ? "true" : "false") +
          " app=" + debug_opt(app_of(p)));
  }
  // A rename is dropped just when both ends are noise. A file written in "/tmp/" and then moved
  // into a project is kept, because its target counts.
  if (is_noise(home, change.path) && is_noise(home, target)) return;
  attribute(p, target, change.change);
}

// Asks the process itself, then its parent, then the process responsible for it, and takes the
// first that has an app. The order goes from the closest relation to the loosest.
std::optional<std::string> Tracker::app_of(const EsProcess& process) const {
  if (auto it = nodes.find(process.pid); it != nodes.end() && it->second.app) return it->second.app;
  if (auto it = nodes.find(process.ppid); it != nodes.end() && it->second.app)
    return it->second.app;
  if (process.responsible_pid != process.pid)
    if (auto it = nodes.find(process.responsible_pid); it != nodes.end() && it->second.app)
      return it->second.app;
  return std::nullopt;
}

void Tracker::mark_recent(const std::string& app, const std::string& folder) {
  auto& list = recent[app];
  const std::int64_t now = env_.mono_ms();
  // Removing the same folder before adding it again moves it to the end with a new time. The list
  // thus stays free of duplicates and ordered from oldest to newest.
  std::erase_if(list,
                [&](const auto& e) { return now - e.second >= kRecentMs || e.first == folder; });
  const bool full = list.size() >= kMaxRecent;
  list.emplace_back(folder, now);
  // The front is the oldest entry because of that order. With 20 entries in place, the new one
  // pushes it out.
  if (full) list.erase(list.begin());
}

// Recognises a program that looks like an AI app although the catalog has no match for it. Inside
// a bundle the bundle's name and id are judged together, otherwise the file name alone.
std::optional<std::string> Tracker::own_ai_app(const std::string& program) {
  if (system_program(program) || is_self(program)) return std::nullopt;
  auto bundle = kestrove::recorder::app_bundle(program);
  if (!bundle) {
    auto name = file_name(program);
    if (!name) return std::nullopt;
    std::string n = lossy(*name);
    if (kestrove::agents::ai_like(n)) return n;
    return std::nullopt;
  }
  auto bundle_name = file_name(*bundle);
  if (!bundle_name) return std::nullopt;
  auto dot = bundle_name->rfind('.');
  // The part before the last dot becomes the app name, "Foo.app" giving "Foo"; a name with nothing
  // before the dot is refused.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string stem = lossy(bundle_name->substr(0, dot));
  std::string id;
  if (env_.bundle_id)
    if (auto b = env_.bundle_id(*bundle)) id = *b;
  if (kestrove::agents::ai_like(stem + " " + id)) return stem;
  return std::nullopt;
}

// Reports which app is controlling the mouse, from a small state file. The file is read at most
// every 500 ms, since flush() asks at each incoming line, but the age of its stamp is checked on
// every call.
std::optional<Driver> Tracker::driver() {
  const std::int64_t now = env_.mono_ms();
  if (!driver_read_at || now - *driver_read_at >= kDriverCacheMs) {
    driver_read_at = now;
    // Cleared before reading, so a missing or unreadable file ends the control instead of leaving
    // the former driver in place.
    driver_cache.reset();
    std::optional<std::string> text;
    if (env_.read_file) text = env_.read_file(home + "/.local/state/tessiva/kestrove/driving.json");
    std::optional<Json> doc;
    if (text)
      if (auto parsed = kestrove_core::json::parse_strict(*text)) doc = std::move(*parsed);
    if (doc && doc->is_object()) {
      auto path = text_of(member(*doc, "path"));
      const Json* ms = member(*doc, "unix_ms");
      // The stamp must be an integer that fits a signed 64-bit value, because the cast further
      // down would turn a larger one negative.
      bool ms_ok =
          ms && (ms->is_number_integer() &&
                 (!ms->is_number_unsigned() ||
                  ms->get<std::uint64_t>() <=
                      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
      if (path && ms_ok) {
        auto bundle_id = text_of(member(*doc, "bundle_id"));
        if (bundle_id && bundle_id->empty()) bundle_id.reset();
        std::uint32_t pid = low32(member(*doc, "pid"));
        std::string program;
        std::optional<std::string> walk = *path;
        // Climbs from the executable to the nearest enclosing bundle:
        // "/Applications/Foo.app/Contents/MacOS/foo" gives "Foo". The size test skips a folder
        // called just ".app".
        while (walk && !walk->empty()) {
          auto name = file_name(*walk);
          if (name && name->size() > 4 && ends_with(*name, ".app")) {
            program = lossy(name->substr(0, name->size() - 4));
            break;
          }
          walk = parent_of(*walk);
        }
        // Outside a bundle, the name of the executable has to do.
        if (program.empty())
          if (auto name = file_name(*path)) program = lossy(*name);
        kestrove_core::protect::ProcessIdentity identity;
        identity.exe = *path;
        identity.bundle_id = bundle_id;
        identity.pid = pid;
        auto catalog = env_.catalog ? env_.catalog() : nullptr;
        const auto* spec =
            catalog ? kestrove_core::protect::match_process(identity, *catalog) : nullptr;
        Driver d;
        // A catalog match settles both questions; otherwise the name and bundle id are judged by
        // their wording, and known keeps its default.
        if (spec) {
          d.name = spec->display_name;
          d.known = true;
          d.ai = true;
        } else {
          d.name = program;
          d.ai = kestrove::agents::ai_like(program + " " + bundle_id.value_or(""));
        }
        d.detail = bundle_id ? *bundle_id : lossy(*path);
        d.unix_ms = ms->is_number_unsigned() ? static_cast<std::int64_t>(ms->get<std::uint64_t>())
                                             : ms->get<std::int64_t>();
        driver_cache = std::move(d);
      }
    }
  }
  if (!driver_cache) return std::nullopt;
  std::int64_t wall = std::max<std::int64_t>(env_.unix_ms(), 0);
  // Compared without overflow: a stamp near either end of the range is simply far away.
  long double gap =
      static_cast<long double>(wall) - static_cast<long double>(driver_cache->unix_ms);
  // The stamp must lie within 3 seconds of now, in either direction, so one from the future is
  // refused as well.
  if (gap > 3000 || gap < -3000) return std::nullopt;
  return driver_cache;
}

// Names the app that most likely caused a change, from where apps were working in the last
// seconds. It covers files in the home folder outside Library, written by programs that are
// neither part of the system nor inside an app bundle.
std::optional<Guess> Tracker::guess(const std::string& path, const std::string& program) {
  if (!within(path, home) || within(path, join(home, "Library"))) return std::nullopt;
  if (system_program(program) || kestrove::recorder::app_bundle(program)) return std::nullopt;
  std::string dir = parent_of(path).value_or(path);
  if (dir.empty()) dir = path;
  std::optional<std::string> up = parent_of(dir);
  const std::int64_t now = env_.mono_ms();
  struct Scored {
    std::string app;
    float score;
    std::int64_t age;
  };
  std::vector<Scored> apps;
  for (const auto& [app, list] : recent) {
    std::optional<Scored> best;
    for (const auto& [folder, at] : list) {
      std::int64_t age = whole_seconds(now, at);
      const bool is_home = within(home, folder) && within(folder, home);
      // An app working in the home folder itself is passed over; that folder contains every path
      // handled here and would say nothing.
      if (age > 29 || !within(path, folder) || is_home) continue;
      // The nearer the folder, the higher the base, and age lowers it: the file's own folder 3 s
      // ago scores 0.8, its parent 10 s ago 0.68 * 0.8 = 0.544.
      float base = folder == dir ? 0.8f : (up && folder == *up) ? 0.68f : 0.48f;
      float recency = age < 5 ? 1.0f : age < 15 ? 0.8f : 0.6f;
      float score = base * recency;
      // On a tie the later entry wins, which is the more recent one, as mark_recent() appends in
      // order of time.
      if (!best || score >= best->score) best = Scored{app, score, age};
    }
    if (best) apps.push_back(*best);
  }
  if (apps.empty()) return std::nullopt;
  std::stable_sort(apps.begin(), apps.end(), [](const Scored& a, const Scored& b) {
    // Equal scores are ordered by name, which makes the chosen app predictable.
    if (a.score != b.score) return a.score > b.score;
    return a.app < b.app;
  });
  float total = 0;
  for (const auto& a : apps) total += a.score;
  const Scored& top = apps.front();
  // The score is weighted by its share of the total, so rivals lower it. A lone 0.8 gives 0.64 /
  // 0.8 = 0.8; with a second app at 0.48 it drops to 0.64 / 1.28 = 0.5.
  float p = top.score * top.score / std::max(total, 0.01f);
  p = std::clamp(p, 0.05f, 0.8f);
  p = std::round(p * 100.0f) / 100.0f;
  std::string where = top.score >= 0.792f ? "this folder" : "a folder above it";
  std::string prog = file_name(program) ? lossy(*file_name(program)) : std::string();
  Guess g;
  g.app = top.app;
  for (const auto& a : apps) g.candidates.push_back(a.app);
  g.probability = p;
  g.reason = "written by the program \"" + prog + "\"; " + top.app + " was working in " + where +
             " " + std::to_string(top.age) + " s before";
  return g;
}

// Tries the sources from firm to weak and stops at the first that answers: the process tree, a
// program that looks like an AI app, the app controlling the mouse, and last a guess. The first
// three are entered as exact.
void Tracker::attribute(const EsProcess& process, const std::string& target, Change change) {
  const std::string& program = process.path;
  if (auto app = app_of(process)) {
    // The folder of the file joins the app's recent ones, so a later change there by an unrelated
    // process can be guessed.
    if (auto parent = parent_of(target); parent && !parent->empty()) mark_recent(*app, *parent);
    ++ai_changes;
    add(*app, true, false, {}, 0, change, target);
    return;
  }
  if (auto own = own_ai_app(program)) {
    if (auto parent = parent_of(target); parent && !parent->empty()) mark_recent(*own, *parent);
    ++ai_changes;
    // Handed over through a member: add() takes it and clears it, so it has to be set directly
    // before that call.
    pending_reason =
        "written by " + *own + " itself (an AI app that is not on Tessiva Kestrove's list yet)";
    add(*own, true, false, {}, 0, change, target);
    return;
  }
  // System programs stop here, except those inside an app bundle: such an app can be worked
  // through the mouse, which the next step checks. guess() then turns them away itself.
  if (system_program(program) && !contains(lossy(program), ".app/")) return;
  std::string prog = file_name(program) ? lossy(*file_name(program)) : std::string();
  if (auto d = driver(); d && d->ai) {
    ++ai_changes;
    pending_reason =
        d->name + " was controlling the mouse (computer use) when " + prog + " made this change";
    add(d->name + " (using " + prog + ")", true, false, {}, 0, change, target);
    return;
  }
  if (auto g = guess(target, program)) {
    ++guesses;
    pending_reason = g->reason;
    add(g->app, false, true, g->candidates, g->probability, change, target);
  }
}

// Merges one change into the batch for its app, exactness and top folder, so that a burst of
// writes ends up as one record.
void Tracker::add(const std::string& app, bool exact, bool guessed,
                  const std::vector<std::string>& candidates, float probability, Change change,
                  const std::string& path) {
  // The first component below the home folder: "" for the home folder itself, "/" outside it.
  std::string top;
  std::string h = home;
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  if (path == h) {
    top.clear();
  } else if (h != "/" && starts_with(path, h + "/")) {
    std::string_view rest = std::string_view(path).substr(h.size() + 1);
    top = lossy(rest.substr(0, rest.find('/')));
  } else {
    top = "/";
  }
  // Exactness is part of the key, so guessed and exact changes of one app do not share a batch.
  Batch& batch = batches[BatchKey{app, exact, top}];
  if (!batch.first_seen) {
    // Set by the first change and not renewed, so a steady stream of writes can't hold the batch
    // back for ever.
    batch.first_seen = env_.mono_ms();
    batch.unix = static_cast<std::uint64_t>(now_unix());
    batch.exact = exact;
  }
  // The batch reports the lowest probability among its guesses, being no surer than its weakest
  // part.
  if (guessed && !std::isnan(probability))
    batch.probability = batch.probability ? std::min(*batch.probability, probability) : probability;
  // Taken out even when the batch already has a reason; left in place, it would end up on a later,
  // unrelated change.
  auto reason = std::exchange(pending_reason, std::nullopt);
  if (!batch.reason) batch.reason = std::move(reason);
  for (const auto& c : candidates)
    if (std::find(batch.candidates.begin(), batch.candidates.end(), c) == batch.candidates.end())
      batch.candidates.push_back(c);

  auto parent = parent_of(path);
  std::string item = path;
  if (auto name = file_name(path)) {
    // "/w/a.txt.48213" and "/w/a.txt" both become the item "/w/a.txt", so a numbered temporary
    // file and the real one count once.
    std::string cut = base_name(lossy(*name));
    item = parent && !parent->empty() ? join(*parent, cut) : cut;
  }
  auto it = std::find_if(batch.items.begin(), batch.items.end(),
                         [&](const auto& i) { return i.first == item; });
  if (it != batch.items.end()) {
    // A file created and deleted within one batch leaves no trace, while an older file that is
    // deleted ends as deleted. A later write changes nothing, so a new file that is then modified
    // still counts as added.
    if (change == Change::Deleted) {
      if (it->second == Change::Created)
        batch.items.erase(it);
      else
        it->second = Change::Deleted;
    }
  } else if (batch.items.size() < kMaxBatchEntries) {
    // When the batch is full, new paths are left out, but those already listed can still change
    // above.
    batch.items.emplace_back(item, change);
  }
  if (parent && !parent->empty() && batch.dirs.size() < kMaxBatchEntries &&
      std::find(batch.dirs.begin(), batch.dirs.end(), *parent) == batch.dirs.end())
    batch.dirs.push_back(*parent);
}

// Returns true the first time a key is seen and then false for ten minutes. A repeat does not
// renew the time, so something that goes on and on is recorded again after each such span.
bool Tracker::fresh(const std::string& key) {
  const std::int64_t now = env_.mono_ms();
  std::erase_if(seen, [&](const auto& e) { return now - e.second >= kRepeatMs; });
  if (seen.contains(key)) {
    ++repeats;
    return false;
  }
  seen.emplace(key, now);
  return true;
}

// Hands out the records that are due. With `all` the batches are closed whatever their age, which
// suits the end of a run; otherwise they must be two seconds old.
std::vector<Observed> Tracker::flush(bool all) {
  std::vector<Observed> out;
  if (auto d = driver(); d && d->ai) {
    const std::int64_t now = env_.mono_ms();
    // last_driver_at moves on at each sighting, so the two minutes count from the last one.
    // Unbroken control gives a single record, and a new one follows a pause or a change of app.
    bool is_new = !last_driver || *last_driver != d->name || now - last_driver_at >= kDriverPauseMs;
    last_driver = d->name;
    last_driver_at = now;
    if (is_new) {
      ++record_seq;
      Observed r;
      r.unix = d->unix_ms / 1000;
      r.app = d->name;
      r.kind = "ran";
      r.summary = "computer-use: " + d->name + " is moving the mouse and clicking in other apps";
      r.exact = true;
      r.id = "t" + std::to_string(now_unix()) + "-" + std::to_string(record_seq);
      if (!d->known)
        r.flag = "An app Tessiva Kestrove doesn't know yet (" + d->detail +
                 ") is controlling your mouse";
      out.push_back(std::move(r));
    }
  }
  if (batches.empty()) return out;
  const std::int64_t now = env_.mono_ms();
  for (auto it = batches.begin(); it != batches.end();) {
    // The age is in whole seconds, so a batch of 1,999 ms counts as 1,000 and waits, and one of
    // 2,000 ms goes out.
    if (!all && whole_seconds(now, it->second.first_seen.value_or(now)) * 1000 < kBatchMs) {
      ++it;
      continue;
    }
    // Both the batch and the app name are taken out first, because erase() ends the life of the
    // entry they come from.
    Batch batch = std::move(it->second);
    std::string app = std::get<0>(it->first);
    it = batches.erase(it);
    // Happens when each file of the batch was created and deleted again.
    if (batch.items.empty()) continue;
    std::uint64_t added = 0, modified = 0, deleted = 0;
    std::vector<std::string> names;
    for (const auto& [p, c] : batch.items) {
      if (c == Change::Created)
        ++added;
      else if (c == Change::Deleted)
        ++deleted;
      else
        ++modified;
      if (auto n = file_name(p)) names.push_back(lossy(*n));
    }
    std::vector<std::string> keys;
    for (const auto& n : names) keys.push_back(base_name(n));
    // Sorted and without duplicates, so the same files written in another order give the same key.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::string keynames;
    for (std::size_t i = 0; i < keys.size(); ++i) keynames += (i ? "," : "") + keys[i];
    auto folder = common_dir(batch.dirs);
    auto word = [](bool b) { return b ? "true" : "false"; };
    // Holds which kinds of change occurred, not how many, for example
    // "changed|Foo|/w|a.txt,b.txt|truefalsefalse|exact".
    std::string key = "changed|" + app + "|" + (folder ? lossy(*folder) : std::string()) + "|" +
                      keynames + "|" + word(added > 0) + word(modified > 0) + word(deleted > 0) +
                      // A guess of the same change must never hide the exact record of it.
                      (batch.exact ? "|exact" : "|guessed");
    // The batch is already gone from the map, so a repeat is dropped here for good.
    if (!fresh(key)) continue;
    ++record_seq;
    std::string summary;
    for (auto [w, n] : {std::pair{"added", added}, {"modified", modified}, {"deleted", deleted}})
      if (n) summary += (summary.empty() ? "" : ", ") + std::string(w) + " " + std::to_string(n);
    summary += ": ";
    // At most three names are listed, and a closing mark tells that there are more: "added 2,
    // modified 1: a.txt, b.txt, c.txt".
    for (std::size_t i = 0; i < names.size() && i < 3; ++i) summary += (i ? ", " : "") + names[i];
    if (names.size() >= 4) summary += ", \xE2\x80\xA6";
    Observed r;
    r.unix = static_cast<std::int64_t>(batch.unix);
    r.app = app;
    r.kind = "changed";
    r.summary = summary;
    if (folder) r.folder = lossy(*folder);
    r.added = added;
    r.modified = modified;
    r.deleted = deleted;
    r.uncertain = !batch.exact;
    r.exact = batch.exact;
    if (!batch.exact) r.probability = batch.probability;
    r.candidates = batch.candidates;
    // Uses the time of the batch's first change, the same as r.unix, not the time of this flush.
    r.id = "t" + std::to_string(batch.unix) + "-" + std::to_string(record_seq);
    for (const auto& [p, c] : batch.items)
      r.items.push_back({lossy(p), c == Change::Created   ? "added"
                                   : c == Change::Deleted ? "deleted"
                                                          : "modified"});
    r.evidence = batch.reason;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace kestrove::tracker
