#pragma once
// The stand-in relay (tools/talk-relay) run under Node.js for whole-program tests of what the
// phone receives.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "kestrove_core/json/read.hpp"

namespace kestrove::talk::stand_in {

// The stand-in relay as a child process, with its pairing and approval answers chosen; its
// standard output lists what the phone opened.
struct Relay {
  pid_t pid = -1;
  int out = -1;
  std::string url;
  std::string buffer;

  Relay(const std::filesystem::path& folder, const std::string& pairing,
        const std::string& approvals) {
    const std::string script = (folder / "relay-run.mjs").string();
    std::ofstream(script) << "import { startRelay } from '" << KESTROVE_SOURCE_DIR
                          << "/tools/talk-relay/relay.mjs';\n"
                             "const relay = await startRelay({ pairing: process.argv[2], "
                             "approvals: process.argv[3], holdMs: 500, quiet: false });\n"
                             "process.stdout.write(`TALK_URL=${relay.url}\\n`);\n";
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::signal(SIGPIPE, SIG_DFL);
      ::execlp("node", "node", script.c_str(), pairing.c_str(), approvals.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    out = fds[0];
    std::string first = next();
    if (first.rfind("TALK_URL=", 0) == 0) url = first.substr(9);
  }
  ~Relay() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
  // The next line without its line feed, waiting up to `limit`; "" when none came.
  std::string next(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (buffer.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd p{out, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return "";
      char chunk[4096];
      ssize_t n = ::read(out, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    auto at = buffer.find('\n');
    std::string line = buffer.substr(0, at);
    buffer.erase(0, at + 1);
    return line;
  }
  // The text of the next message the phone opened.
  std::string message(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto line = next(limit);
    auto v = kestrove_core::json::parse_strict(line);
    if (!v || !v->contains("text")) return "<" + line + ">";
    return (*v)["text"].get<std::string>();
  }
};

}  // namespace kestrove::talk::stand_in
