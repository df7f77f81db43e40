#pragma once
// Test helpers for the undo store: a private temporary folder and environment overrides
// that are put back when the test ends.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "kestrove_audit/paths.hpp"
#include "kestrove_audit/writer.hpp"
#include "undo/entry.hpp"
#include "undo/store.hpp"

namespace kestrove::undo::testing {

class TempDir {
 public:
  TempDir() {
    // Memory-backed when there is such a folder: many small entries are made and removed,
    // which a disk mounted with discard makes slow.
    std::error_code ec;
    std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
            ? std::filesystem::path("/dev/shm")
            : std::filesystem::temp_directory_path();
    std::string pattern = (base / "kestrove-undo-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or with none, unsets) variables for the life of the object.
class ScopedEnv {
 public:
  void set(const std::string& name, std::optional<std::string> value) {
    if (!saved_.count(name)) {
      const char* old = ::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

inline void write_file(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every file below `folder` with its contents, links as "-> target" (none followed).
inline std::map<std::string, std::string> tree_contents(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& member : std::filesystem::recursive_directory_iterator(folder)) {
    std::string name = std::filesystem::relative(member.path(), folder).string();
    if (member.is_symlink()) {
      out[name] = "-> " + std::filesystem::read_symlink(member.path()).string();
    } else if (member.is_regular_file()) {
      out[name] = read_file(member.path());
    }
  }
  return out;
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Appends to the audit log of this environment the allowed shell command the entry says it was
// made for (its summary, run in its working folder by its agent and session), names that line
// in the entry and rewrites the record: an entry the way the hook makes one. `audit_folder`:
// the audit log's folder when it is not this environment's.
inline Entry vouch_for(const std::string& store, Entry entry,
                       std::optional<std::string> audit_folder = std::nullopt) {
  namespace model = kestrove_core::model;
  model::action::Action action;
  action.context.agent = model::context::parse_agent_kind(entry.agent).value();
  action.context.session_id = entry.session;
  action.context.cwd = entry.cwd;
  action.kind = model::action::Shell{{}, entry.summary, entry.cwd, {}};
  model::decision::Decision allowed;
  allowed.outcome = model::decision::Outcome::Allow;
  const std::filesystem::path folder =
      audit_folder ? std::filesystem::path(*audit_folder)
                   : kestrove_audit::paths::PlatformPaths::from_env().directory().value();
  std::filesystem::create_directories(folder);
  auto line = kestrove_audit::writer::AuditWriter(folder).append(action, allowed, "policy");
  if (!line) throw std::runtime_error(line.error().message());
  entry.audit = line->hash;
  if (!write_entry(store + "/" + entry.id, entry)) throw std::runtime_error("write_entry");
  return entry;
}

// Makes below `folder` a file whose path is `bytes` long at least (past what the system opens
// by name, when over 4096), through folders of 200-byte names made one inside the other;
// returns its path.
inline std::string make_long_path(const std::string& folder, std::size_t bytes) {
  std::string path = folder;
  int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) throw std::runtime_error("open " + folder);
  const std::string name(200, 'n');
  while (path.size() + 1 + name.size() < bytes) {
    if (::mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) break;
    int inside = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    if (inside < 0) throw std::runtime_error("openat");
    at = inside;
    path += "/" + name;
  }
  int file = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::close(at);
  if (file < 0) throw std::runtime_error("create the long file");
  ::close(file);
  return path + "/" + name;
}

#ifdef KESTROVE_BIN
// What a whole run of the built program gave.
struct ProgramRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the built program with `args` (shell words) and HOME set to `home` (none: unset), in
// `cwd` when given; standard error goes through a file in `dir`.
inline ProgramRun run_program(const TempDir& dir, const char* home, const std::string& args,
                              const std::string& cwd = {}) {
  std::string err_file = dir / "stderr";
  std::string command = (cwd.empty() ? std::string() : "cd '" + cwd + "' && ") +
                        (home ? "HOME='" + std::string(home) + "' " : std::string("env -u HOME ")) +
                        "'" + KESTROVE_BIN + "' " + args + " 2>'" + err_file + "' </dev/null";
  ProgramRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) run.out.append(buf, n);
  int status = ::pclose(pipe);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = read_file(err_file);
  return run;
}
#endif

}  // namespace kestrove::undo::testing
