#pragma once
// The hand-off between the two recorders of one user: the daemon's recorder thread (daemon
// role) and `kestrove recorder run` started by the tracker with Full Disk Access (role app,
// KESTROVE_RECORDER_ROLE=app). They share the configured folders through
// `recorder-access.json` in the state folder: the daemon role lists what it may not or cannot
// read as `denied`, the role app watches the denied folders it can read and publishes them with
// its process id, and the daemon role leaves those alone while that process lives.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "recorder/error.hpp"

namespace kestrove::recorder {

// Fields in the order of the file's keys.
struct Access {
  std::vector<std::string> denied;
  std::optional<std::uint32_t> app_pid;
  std::vector<std::string> app_folders;
  std::map<std::string, bool> app_probe;  // folder -> readable by the role app
  bool app_fda = false;
  std::optional<std::uint32_t> app_uid;
};

// Equal field by field, paths component by component.
bool same_access(const Access& a, const Access& b);

// `<state folder>/recorder-access.json`
std::string access_path(const std::string& home);

// The file's text (two-space indent; `app_probe` only when not empty, `app_fda` only when
// true, `app_uid` only when present) and back.
tl::expected<std::string, Error> access_text(const Access& access);
tl::expected<Access, std::string> parse_access(std::string_view text);

// The stored record; the empty record when the file is missing or unreadable.
Access read_access(const std::string& home);

// Replaces the file unless it already holds an equal record (so its modification time stays).
// Best effort: failures leave the previous file.
void write_access(const std::string& home, const Access& access);

// Whether `pid` names a live role-app recorder we may signal: 1 < pid <= INT32_MAX, a process
// of this real user, running `kestrove recorder run`. A stored pid outside that range would
// become a negative pid (every process of the user) or name someone else's process.
bool is_app_recorder(std::uint32_t pid);

// Takes the role-app recorder's pid out of the record, sends that process SIGTERM when it is a
// live role-app recorder, and empties `app_folders`. Nothing to do without a stored pid.
void stop_app_recorder(const std::string& home);

// What the folder choice learns from outside, so tests can set every answer.
struct PickContext {
  bool role_app = false;
  std::function<bool()> full_disk_access;
  std::function<bool(std::uint32_t pid)> app_recorder_alive;
  std::uint32_t pid = 0;
  std::uint32_t uid = 0;
};
// KESTROVE_RECORDER_ROLE ("app" exactly for the role app), the platform's probe, this process.
PickContext pick_context(const std::string& home);

// The folders this copy of the recorder watches, out of the configured ones, updating the
// hand-off record. The role app takes the denied folders it can read; the daemon role takes
// those it may look at and can read, less those a live role-app recorder covers, and lists
// the rest as denied.
std::vector<std::string> pick_folders(const std::string& home,
                                      const std::vector<std::string>& folders);
std::vector<std::string> pick_folders(const std::string& home,
                                      const std::vector<std::string>& folders,
                                      const PickContext& context);

// Adds an AI app's working folder to the configuration unless it is the home folder, lies
// outside it, lies in its Library or the state folder, or lies in an already configured
// folder. A failed save is ignored.
void maybe_follow(const std::string& home, const std::string& folder);

}  // namespace kestrove::recorder
