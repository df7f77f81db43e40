/*
 * Replaces the current process with another program, passing on the current environment with some
 * variables overridden. The strings are built first, then the null-ended pointer arrays into them,
 * then signals are reset. Code after execve runs only when it failed, and returns the system's
 * error text.
 */
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "hooks/shim.hpp"
#include "kestrove_platform/process.hpp"

extern char** environ;

namespace kestrove::shim {

tl::expected<int, std::string> UnixShimPlatform::exec(const std::string& program,
                                                      const std::vector<std::string>& args,
                                                      const EnvOverrides& overrides) {
  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    // The '=' must follow at once: overriding KESTROVE_DEPTH drops KESTROVE_DEPTH=1 but keeps
    // KESTROVE_DEPTHS=1.
    const bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) {
      return entry.size() > o.first.size() && entry.starts_with(o.first) &&
             entry[o.first.size()] == '=';
    });
    if (!replaced) env_text.emplace_back(entry);
  }
  for (const auto& [name, value] : overrides) env_text.push_back(name + "=" + value);

  // These point into args and env_text, so neither may change before execve.
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // The program must not inherit our ignored SIGPIPE (nor any other ignored signal or mask).
  kestrove_platform::reset_signals_for_exec();
  ::execve(program.c_str(), argv.data(), envp.data());
  // Saved first, since std::signal may overwrite errno.
  const int error = errno;
  std::signal(SIGPIPE, SIG_IGN);  // back to this process's own rule for the error report
  return tl::unexpected(std::string(std::strerror(error)));
}

}  // namespace kestrove::shim
