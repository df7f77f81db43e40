/*
 * Keeps a stop flag as a file in the audit directory, and finds and signals running agent
 * processes. The existence of the file is the whole state: stop writes it, resume unlinks it and
 * isStopped looks for it, while the time inside is not read back here. The process half works
 * apart from the flag: runningAgents runs ps and hands its text to parse, whose list a caller can
 * pass on to terminate.
 */
#include "KestroveProtocol/AgentStop.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "KestroveProtocol/KestrovePaths.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_platform/process.hpp"

namespace KestroveProtocol::AgentStop {

namespace {

std::string_view trimSpaces(std::string_view s) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string internetTime(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

std::string flagURL(const Env& env) {
  return KestrovePaths::join(KestrovePaths::auditDirectory(env), flagName);
}

bool isStopped(const std::string& flag) {
  struct stat st {};
  // lstat looks at the path itself, so even a symbolic link with no target counts as stopped.
  return ::lstat(flag.c_str(), &st) == 0;
}

tl::expected<void, std::error_code> stop(const std::string& flag,
                                         std::chrono::system_clock::time_point now) {
  std::string folder = std::filesystem::path(flag).parent_path().string();
  // A bare file name has no parent folder, and then there is nothing to create.
  if (!folder.empty()) {
    if (auto made = KestrovePaths::ensureDirectory(folder); !made) return made;
  }
  return kestrove_core::paths::replace_file(flag, "stopped " + internetTime(now) + "\n");
}

tl::expected<void, std::error_code> resume(const std::string& flag) {
  // A flag that is already gone counts as success, so resuming twice does no harm.
  if (::unlink(flag.c_str()) != 0 && errno != ENOENT) {
    return tl::unexpected(std::error_code(errno, std::generic_category()));
  }
  return {};
}

std::vector<AgentProcess> runningAgents() {
  kestrove_platform::RunOptions options;
  options.timeout = std::chrono::seconds(30);
  auto ran = kestrove_platform::run_capture({"/bin/ps", "-axo", "pid=,comm="}, options);
  if (!ran) return {};
  return parse(ran->out, ::getpid());
}

std::vector<AgentProcess> parse(std::string_view ps, pid_t ownPid) {
  std::vector<AgentProcess> out;
  std::size_t start = 0;
  while (start < ps.size()) {
    auto end = ps.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = ps.size();
    std::string_view line = trimSpaces(ps.substr(start, end - start));
    // For a last line without a break this lands one past the size, which ends the loop.
    start = end + 1;
    auto space = line.find(' ');
    if (line.empty() || space == std::string_view::npos) continue;
    std::string_view idText = line.substr(0, space);
    std::string_view command = trimSpaces(line.substr(space + 1));
    if (idText.empty() || command.empty()) continue;
    std::int32_t pid = 0;
    auto [ptr, ec] = std::from_chars(idText.data(), idText.data() + idText.size(), pid);
    // The whole field must be digits: "12x" stops at the x and is dropped, as is a number too
    // large for 32 bits.
    if (ec != std::errc() || ptr != idText.data() + idText.size()) continue;
    // To kill, 0 and negative numbers mean process groups, so they must not get into the list.
    if (pid == ownPid || pid <= 1) continue;
    auto slash = command.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? command : command.substr(slash + 1);
    if (std::find(agentProcessNames.begin(), agentProcessNames.end(), name) ==
        agentProcessNames.end()) {
      continue;
    }
    out.push_back({static_cast<pid_t>(pid), std::string(name)});
  }
  return out;
}

int terminate(const std::vector<AgentProcess>& processes) {
  int sent = 0;
  for (const auto& p : processes) {
    // Counts signals that were accepted, not processes that have ended.
    if (p.pid > 1 && ::kill(p.pid, SIGTERM) == 0) ++sent;
  }
  return sent;
}

}  // namespace KestroveProtocol::AgentStop
