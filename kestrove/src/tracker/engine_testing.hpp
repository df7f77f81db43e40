/*
 * Puts a test in charge of what the engine sees of the system. The functions that env() hands out
 * look into the Fake at each call, so a test can change a field between two events and the engine
 * gets the new value. The builders under line turn a Proc into the JSON text of one event, with
 * the acting process under "process" and an object with a single key, the kind, under "event".
 */
#pragma once
// Test support for the tracker engine: a fake world with hand-driven clocks, and builders of
// event-logger lines.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestrove_core/protect/catalog.hpp"
#include "tracker/engine.hpp"

namespace kestrove::tracker::testing {

// Clocks that move only when told; files, bundle ids and file ids from tables. Must outlive
// the engines made from `env()`.
struct Fake {
  // Both clocks count milliseconds and start far apart, so a monotonic time used as a wall time
  // shows up in a test.
  std::int64_t mono = 1'000'000;
  std::int64_t wall = 1'700'000'000'000;
  // The text served for driving.json; nullopt acts as a missing file.
  std::optional<std::string> driving;
  // Consulted by exists() alone: a path listed here has no file id or digest unless the tables
  // below name it too.
  std::set<std::string> files;
  std::map<std::string, std::string> bundle_ids;
  // Stands for the device and inode pair that system_env() returns; two paths given the same pair
  // look like one file.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> ids;
  std::map<std::string, std::string> digests;  // program path → SHA-256

  // Moves both clocks by the same amount. To act out a change of the system clock, set wall alone.
  void advance(std::int64_t ms) {
    mono += ms;
    wall += ms;
  }

  Env env() {
    Env e;
    // The closures hold the address of this Fake, so changes made to a copy of it do not reach
    // this Env.
    e.mono_ms = [this] { return mono; };
    e.unix_ms = [this] { return wall; };
    e.read_file = [this](const std::string& path) -> std::optional<std::string> {
      // Matched by its ending, so a test may use whatever home folder it likes.
      if (path.ends_with("/.local/state/tessiva/kestrove/driving.json")) return driving;
      return std::nullopt;
    };
    e.bundle_id = [this](const std::string& bundle) -> std::optional<std::string> {
      auto it = bundle_ids.find(bundle);
      if (it == bundle_ids.end()) return std::nullopt;
      return it->second;
    };
    e.exists = [this](const std::string& path) { return files.contains(path); };
    e.file_id =
        [this](const std::string& path) -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
      auto it = ids.find(path);
      if (it == ids.end()) return std::nullopt;
      return it->second;
    };
    e.file_sha256 = [this](const std::string& path) -> std::optional<std::string> {
      auto it = digests.find(path);
      if (it == digests.end()) return std::nullopt;
      return it->second;
    };
    e.catalog = [] { return kestrove_core::protect::builtin_agents(); };
    return e;
  }
};

struct Proc {
  std::string path;
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::uint32_t ruid = 0;
  std::uint32_t responsible = 0;  // 0: the process itself
};

namespace line {

using J = nlohmann::ordered_json;

// With pid 40, a responsible of 0 writes 40 as the responsible pid and a responsible of 7 writes
// 7.
inline J proc(const Proc& p) {
  J j;
  j["audit_token"] = J{{"pid", p.pid}, {"ruid", p.ruid}};
  j["ppid"] = p.ppid;
  j["responsible_audit_token"] = J{{"pid", p.responsible ? p.responsible : p.pid}};
  j["executable"] = J{{"path", p.path}};
  return j;
}
inline std::string proc_json(const Proc& p) { return proc(p).dump(); }

inline std::string event(const Proc& p, const std::string& kind, J body) {
  J j;
  j["process"] = proc(p);
  j["event"] = J::object();
  j["event"][kind] = std::move(body);
  return j.dump();
}

// The parent is the acting process; the new one appears only inside the event body.
inline std::string fork(const Proc& parent, const Proc& child) {
  return event(parent, "fork", J{{"child", proc(child)}});
}
// One Proc fills both the acting process and the target, so the new program's path stands on both
// sides of the line.
inline std::string exec(const Proc& p, const std::vector<std::string>& args,
                        const std::string& cwd) {
  return event(p, "exec", J{{"target", proc(p)}, {"args", args}, {"cwd", J{{"path", cwd}}}});
}
inline std::string exit(const Proc& p) { return event(p, "exit", J::object()); }
// The folder and the name stay separate: "/tmp" and "a" end up as dir.path and filename under
// new_path, not as a joined path.
inline std::string create(const Proc& p, const std::string& dir, const std::string& name) {
  return event(
      p, "create",
      J{{"destination", J{{"new_path", J{{"dir", J{{"path", dir}}}, {"filename", name}}}}}});
}
inline std::string close(const Proc& p, const std::string& path, bool modified) {
  return event(p, "close", J{{"modified", modified}, {"target", J{{"path", path}}}});
}
inline std::string unlink(const Proc& p, const std::string& path) {
  return event(p, "unlink", J{{"target", J{{"path", path}}}});
}

}  // namespace line
}  // namespace kestrove::tracker::testing
