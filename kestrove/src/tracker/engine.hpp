#pragma once
// The whole-computer tracker's event engine: one logger line in, the activity records that
// became ready out. It keeps a table of live processes with the AI app each belongs to, groups
// the file changes of one app in one top-level folder into batches, and finds the app behind a
// change by ancestry, an AI-looking program, computer use or a guess from recent folders.
// Pure logic: clocks, file reads and the catalog come in through `Env`, so the same engine runs
// under the root run loop and under tests with fake clocks.

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestrove_core/protect/catalog.hpp"
#include "recorder/record.hpp"

namespace kestrove::tracker {

using kestrove::recorder::Observed;

// A process as one event line describes it; numbers that are missing, negative or not integers
// read as 0.
struct EsProcess {
  std::string path;
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::uint32_t responsible_pid = 0;
  std::uint32_t ruid = 0;
};

enum class Change { Created, Modified, Deleted, Renamed };
std::string_view change_text(Change change);

struct Fork {
  EsProcess process;
  EsProcess child;
};
struct Exec {
  EsProcess target;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  std::optional<std::string> script;
};
struct Exit {
  std::uint32_t pid = 0;
};
struct FileChange {
  EsProcess process;
  std::string path;
  std::optional<std::string> destination;
  Change change = Change::Created;
};

struct EsEvent {
  EsProcess process;  // the top-level acting process
  enum class Kind { Fork, Exec, Exit, FileChange } kind = Kind::Exit;
  Fork fork;
  Exec exec;
  Exit exit;
  FileChange file;
};

// One parsed logger line, or none when it is not JSON or lacks what its kind needs.
std::optional<EsEvent> parse(std::string_view line);
std::optional<EsProcess> proc_of(const nlohmann::ordered_json& object);
std::optional<std::string> file_path(const nlohmann::ordered_json& object);
// The path a create or rename event's `destination` names: an existing file's path, or a new
// file's folder joined with its name.
std::optional<std::string> destination(const nlohmann::ordered_json& object);

// Bytes as UTF-8 text, each invalid byte replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// Programs of the operating system itself.
bool system_program(std::string_view path);
bool is_shell(std::string_view path);
bool is_noise(std::string_view home, std::string_view path);
// The name without a trailing ".<four or more digits>" (an editor's temporary copy).
std::string base_name(std::string_view name);
// The deepest folder holding all of `folders` (component-wise), or none.
std::optional<std::string> common_dir(const std::vector<std::string>& folders);

// Who the tracker itself is: its own program file (device and inode), its install folder, and
// the digest of its program, which recognises our program installed elsewhere (by a package
// manager, say) when it restores a file. A name alone never makes a program "self": a tool
// merely named after the product is still tracked.
struct SelfInfo {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> file;  // device, inode
  std::string install_dir;                                      // empty: none
  std::string sha256;                                           // empty: unknown
};

// The outside world as the engine sees it.
struct Env {
  std::function<std::int64_t()> mono_ms;  // monotonic milliseconds
  std::function<std::int64_t()> unix_ms;  // wall clock, milliseconds since 1970
  // The text of a small regular file in a user place, none when it cannot be read.
  std::function<std::optional<std::string>(const std::string&)> read_file;
  std::function<std::optional<std::string>(const std::string&)> bundle_id;  // of an app bundle
  std::function<bool(const std::string&)> exists;                           // links followed
  // Device and inode of a program file, links followed.
  std::function<std::optional<std::pair<std::uint64_t, std::uint64_t>>(const std::string&)> file_id;
  // SHA-256 of a program file as lower-case hexadecimal, links followed; none when unreadable.
  std::function<std::optional<std::string>(const std::string&)> file_sha256;
  std::function<kestrove_core::protect::Catalog()> catalog;
  // Set when debugging is on: receives each debug line (without its line feed).
  std::function<void(std::string_view)> debug_write;
  std::optional<std::string> debug_only;
  SelfInfo self;
};

// The real world: system clocks, bounded non-blocking reads that follow no link, the catalog of
// `home`, and the debug file named by KESTROVE_TRACKER_DEBUG (created 0600, no link followed).
Env system_env(const std::string& home, SelfInfo self);

struct Node {
  std::string exe;
  std::vector<std::string> args;
  std::optional<std::string> app;
  std::optional<std::string> bundle;
  std::uint32_t ppid = 0;
  bool reads_commands = false;
  std::uint8_t depth = 0;
};

struct Driver {
  std::string name;
  std::string detail;
  std::int64_t unix_ms = 0;
  bool ai = false;
  bool known = false;
};

struct Guess {
  std::string app;
  std::vector<std::string> candidates;
  float probability = 0;
  std::string reason;
};

struct Batch {
  std::vector<std::string> dirs;
  std::vector<std::pair<std::string, Change>> items;
  std::vector<std::string> candidates;
  std::optional<std::string> reason;
  std::optional<float> probability;
  std::optional<std::int64_t> first_seen;  // monotonic ms
  std::uint64_t unix = 0;
  bool exact = false;
};

using BatchKey = std::tuple<std::string, bool, std::string>;

class Tracker {
 public:
  Tracker(std::string home, std::uint32_t uid, Env env);

  std::vector<Observed> feed(std::string_view line);
  std::vector<Observed> flush(bool all);

  std::optional<std::string> identify(std::uint32_t pid, std::uint32_t ppid,
                                      const std::string& program,
                                      const std::vector<std::string>& args);
  bool is_self(std::string_view path);
  std::optional<std::string> app_of(const EsProcess& process) const;
  void mark_recent(const std::string& app, const std::string& folder);
  std::optional<std::string> own_ai_app(const std::string& program);
  std::optional<Driver> driver();
  std::optional<Guess> guess(const std::string& path, const std::string& program);
  void add(const std::string& app, bool exact, bool guessed,
           const std::vector<std::string>& candidates, float probability, Change change,
           const std::string& path);
  bool fresh(const std::string& key);
  void debug(std::string_view line);

  // Seeding by the run loop.
  void seed(std::uint32_t pid, Node node) { nodes[pid] = std::move(node); }

  std::string home;
  std::uint32_t uid;
  std::unordered_map<std::uint32_t, Node> nodes;
  std::unordered_map<std::string, std::optional<std::string>> bundle_ids;
  std::map<std::string, std::vector<std::pair<std::string, std::int64_t>>> recent;
  std::map<BatchKey, Batch> batches;
  std::unordered_map<std::string, std::int64_t> seen;
  std::optional<std::string> pending_reason;
  std::optional<Driver> driver_cache;
  std::optional<std::int64_t> driver_read_at;
  std::optional<std::string> last_driver;
  std::int64_t last_driver_at = 0;
  std::uint64_t record_seq = 0;
  std::uint64_t debug_lines = 0;
  std::uint64_t events = 0;
  std::uint64_t from_user = 0;
  std::uint64_t programs = 0;
  std::uint64_t ai_changes = 0;
  std::uint64_t guesses = 0;
  std::uint64_t records = 0;
  std::uint64_t repeats = 0;

 private:
  void on_exec(const Exec& exec, std::vector<Observed>& out);
  void on_change(const FileChange& change);
  void attribute(const EsProcess& process, const std::string& target, Change change);
  std::int64_t now_unix() const;
  Env env_;
  std::string ruid_needle_;
  std::string ruid_needle_space_;
  std::unordered_map<std::string, bool> self_cache_;
};

}  // namespace kestrove::tracker
