#include "talk/talk.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/text/trim.hpp"
#include "kestrove_platform/process.hpp"
#include "talk/agent_script.hpp"

extern char** environ;

namespace kestrove::talk {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string parent_of(const std::string& path) {
  fs::path p(path);
  while (!p.empty() && !p.has_filename()) p = p.parent_path();
  return p.parent_path().string();
}

std::vector<std::string> environment_with(const std::string& name, const std::string& value) {
  std::vector<std::string> out;
  const std::string prefix = name + "=";
  for (char** entry = environ; entry && *entry; ++entry) {
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) == 0) continue;
    out.emplace_back(*entry);
  }
  out.push_back(prefix + value);
  return out;
}

ErrorChain system_error(int errnum) { return ErrorChain::system(errnum); }

}  // namespace

std::string dir(const std::string& home) {
  if (auto value = env_value("KESTROVE_TALK_DIR")) return *value;
  return (fs::path(home) / ".tessiva-talk" / "kestrove").string();
}

std::optional<Paired> parse_paired(std::string_view text) {
  auto value = kestrove_core::json::parse_strict(text);
  if (!value || !value->is_object()) return std::nullopt;
  std::optional<std::string> owner;
  bool pending = false;
  if (auto it = value->find("owner"); it != value->end()) {
    if (it->is_string()) {
      owner = it->get<std::string>();
    } else if (!it->is_null()) {
      return std::nullopt;
    }
  }
  if (auto it = value->find("pending"); it != value->end()) {
    if (!it->is_boolean()) return std::nullopt;
    pending = it->get<bool>();
  }
  if (!owner || pending) return std::nullopt;
  return Paired{*owner};
}

std::optional<Paired> paired(const std::string& home) {
  migrate_old_name(home);
  auto text = kestrove_core::paths::read_regular_file(
      (fs::path(dir(home)) / "tessiva-kestrove.json").string(),
      kestrove_core::paths::kSettingsMaxBytes);
  if (!text) return std::nullopt;
  return parse_paired(*text);
}

void migrate_old_name(const std::string& home) {
  const fs::path d(dir(home));
  const std::string record = (d / "tessiva-kestrove.json").string();
  if (exists(record)) return;
  if (!exists((d / "kestrove.json").string())) return;
  for (const char* ending : {"json", "id", "receipts.json"}) {
    const std::string from = (d / (std::string("kestrove.") + ending)).string();
    const std::string to = (d / (std::string("tessiva-kestrove.") + ending)).string();
    if (exists(from)) ::rename(from.c_str(), to.c_str());
  }
  const fs::path files = fs::path(parent_of(d.string())) / "files";
  const std::string old_files = (files / "kestrove").string();
  const std::string new_files = (files / "tessiva-kestrove").string();
  if (exists(old_files) && !exists(new_files)) ::rename(old_files.c_str(), new_files.c_str());

  auto text =
      kestrove_core::paths::read_regular_file(record, kestrove_core::paths::kSettingsMaxBytes);
  if (!text) return;
  auto value = kestrove_core::json::parse_strict(*text);
  if (!value) return;
  if (value->is_object()) {
    for (const char* key : {"name", "agentName"}) {
      auto it = value->find(key);
      if (it != value->end() && it->is_string() && it->get<std::string>() == "Kestrove") {
        *it = std::string(kAgentName);
      }
    }
  }
  // The record holds the relay identity's private keys: it is replaced whole through a
  // private temporary sibling, never rewritten in place where a crash would cut it.
  (void)kestrove_core::paths::replace_file(record, kestrove_core::json::to_pretty(*value) + "\n");
}

std::optional<std::string> node(const std::string& home) {
  if (auto value = env_value("KESTROVE_NODE")) return value;
  std::vector<std::string> candidates;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (true) {
      auto colon = rest.find(':');
      std::string_view entry = rest.substr(0, colon);
      // Only absolute entries: an empty or relative one would run a `node` planted in
      // whatever folder the command happens to be started from.
      if (!entry.empty() && entry.front() == '/') {
        candidates.push_back((fs::path(std::string(entry)) / "node").string());
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  candidates.emplace_back("/opt/homebrew/bin/node");
  candidates.emplace_back("/usr/local/bin/node");
  candidates.push_back((fs::path(home) / ".local/node/bin/node").string());
  candidates.push_back((fs::path(home) / ".volta/bin/node").string());
  for (const auto& candidate : candidates) {
    if (is_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

tl::expected<Command, ErrorChain> agent(const std::string& home,
                                        const std::vector<std::string>& args) {
  auto node_path = node(home);
  if (!node_path) return tl::unexpected(ErrorChain::text(kNoNodeText));
  const std::string d = dir(home);
  std::string script;
  if (auto custom = env_value("KESTROVE_TALK_AGENT")) {
    script = *custom;
  } else {
    script = (fs::path(d) / "bin" / "talk-agent.mjs").string();
    auto current = kestrove_core::paths::read_regular_file(script);
    if (!current || *current != agent_script) {
      std::error_code ec;
      fs::create_directories(fs::path(d) / "bin", ec);
      if (ec) return tl::unexpected(ErrorChain::system(ec));
      ::chmod(d.c_str(), 0700);
      // A unique temporary sibling per writer, so two processes refreshing at once never
      // leave a mix of both writes.
      if (auto ok = kestrove_core::paths::replace_file(script, agent_script); !ok) {
        return tl::unexpected(ErrorChain::system(ok.error()));
      }
    }
  }
  std::error_code ec;
  fs::create_directories(d, ec);
  if (ec) return tl::unexpected(ErrorChain::system(ec));
  migrate_old_name(home);
  ::chmod(d.c_str(), 0700);

  Command command;
  command.program = *node_path;
  command.args.push_back(script);
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.args.emplace_back("--name");
  command.args.emplace_back(kAgentName);
  command.environment = environment_with("TALK_AGENT_DIR", d);
  return command;
}

tl::expected<void, ErrorChain> send(const std::string& home, const std::string& text,
                                    std::chrono::seconds limit) {
  auto command = agent(home, {"send", text});
  if (!command) return tl::unexpected(command.error());
  auto result = process::capture(*command, limit);
  if (!result) return tl::unexpected(result.error().context("talk-agent send"));
  if (result->exit_code != 0) return tl::unexpected(ErrorChain::text(lossy_trimmed(result->err)));
  return {};
}

std::string clip(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == n) return std::string(text.substr(0, i)) + "…";
    ++count;
  }
  return std::string(text);
}

std::string ago_at(std::int64_t unix_seconds, std::int64_t now) {
  const std::int64_t d = now - unix_seconds;
  if (d < 90) return std::to_string(d < 0 ? 0 : d) + "s ago";
  if (d < 5400) return std::to_string(d / 60) + "m ago";
  if (d < 172800) return std::to_string(d / 3600) + "h ago";
  return std::to_string(d / 86400) + "d ago";
}

std::string ago(std::int64_t unix_seconds) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return ago_at(unix_seconds, now < 0 ? 0 : now);
}

std::string lossy_trimmed(std::string_view bytes) {
  return std::string(kestrove_core::text::trim(kestrove_core::paths::display(bytes)));
}

namespace process {

namespace {

// Everything the child needs, made before fork: after it only async-signal-safe calls.
struct Prepared {
  std::vector<std::string> argv_strings;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

Prepared prepare(const Command& command) {
  Prepared p;
  p.argv_strings.push_back(command.program);
  p.argv_strings.insert(p.argv_strings.end(), command.args.begin(), command.args.end());
  for (auto& s : p.argv_strings) p.argv.push_back(s.data());
  p.argv.push_back(nullptr);
  for (const auto& e : command.environment) p.envp.push_back(const_cast<char*>(e.c_str()));
  p.envp.push_back(nullptr);
  return p;
}

}  // namespace

tl::expected<pid_t, ErrorChain> start(const Command& command, int in, int out, int err) {
  Prepared p = prepare(command);
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return tl::unexpected(system_error(errno));
  // The child reports a failed exec on this pipe; a successful exec closes it empty.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(null_fd);
    return tl::unexpected(system_error(e));
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(null_fd);
    ::close(report[0]);
    ::close(report[1]);
    return tl::unexpected(system_error(e));
  }
  if (pid == 0) {
    // The relay client must not outlive the daemon, however the daemon ends.
    kestrove_platform::end_with_parent(parent);
    const int fds[3] = {in, out, err};
    for (int target = 0; target < 3; ++target) {
      if (fds[target] == kInherit) continue;
      const int source = fds[target] == kNull ? null_fd : fds[target];
      if (source == target) {
        ::fcntl(target, F_SETFD, 0);
      } else if (::dup2(source, target) < 0) {
        int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        ::_exit(127);
      }
    }
    kestrove_platform::reset_signals_for_exec();
    ::execve(p.argv[0], p.argv.data(), p.envp.data());
    int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(null_fd);
  ::close(report[1]);
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    ::waitpid(pid, nullptr, 0);
    return tl::unexpected(system_error(child_errno));
  }
  return pid;
}

std::optional<int> wait(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

bool running(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) != pid;
}

tl::expected<Captured, ErrorChain> capture(const Command& command,
                                           std::optional<std::chrono::seconds> limit) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return tl::unexpected(system_error(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return tl::unexpected(system_error(e));
  }
  auto pid = start(command, kNull, out_pipe[1], err_pipe[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (!pid) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return tl::unexpected(pid.error());
  }
  Captured result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buffer[8192];
  const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::seconds(0));
  bool overdue = false;
  while (open_count > 0) {
    int wait_ms = -1;
    if (limit) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        overdue = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
    }
    if (::poll(fds, 2, wait_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  if (overdue) {
    ::kill(*pid, SIGKILL);
    (void)wait(*pid);
    return tl::unexpected(
        ErrorChain::text("did not end within " + std::to_string(limit->count()) + " s"));
  }
  result.exit_code = wait(*pid);
  return result;
}

}  // namespace process

}  // namespace kestrove::talk
