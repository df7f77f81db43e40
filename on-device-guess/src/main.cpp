// kestrove-guess: reads one attribution question on standard input and writes at most one
// answer on standard output. It never writes standard error; the exit code tells the caller
// what happened. Arguments are ignored.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "run.hpp"

namespace {

// All of standard input; nothing when it cannot be read.
bool read_all(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

int main() {
  kestrove_guess::Outcome outcome;
  try {
    std::string input;
    if (!read_all(STDIN_FILENO, input)) return 1;
    outcome =
        kestrove_guess::run(input, kestrove_guess::system_backend(), kestrove_guess::kModelLimit);
  } catch (...) {
    ::_exit(1);  // the model task may already be running
  }
  if (!outcome.output.empty()) std::fwrite(outcome.output.data(), 1, outcome.output.size(), stdout);
  std::fflush(stdout);
  // A model task that outlived the wait is still running on a detached thread: ending through
  // exit() would run static destructors under it.
  if (outcome.abandoned) ::_exit(outcome.exit_code);
  return outcome.exit_code;
}
