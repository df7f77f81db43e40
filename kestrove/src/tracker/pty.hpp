#pragma once
// A child program whose output goes to a pseudo-terminal (the event logger writes line by line
// only to a terminal), and the backups thread of the root helper.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <tl/expected.hpp>
#include <vector>

namespace kestrove::tracker {

namespace pty {

struct Spawned {
  pid_t pid = -1;
  int master = -1;  // the caller closes it
};

// Starts `program` with `arguments`, input from the null device, output and errors on a new
// terminal; with `disclaim`, responsibility for the child is disclaimed where the system can.
// It stays apart from the platform's `start_child`: disclaiming is a spawn attribute that a
// fork-and-exec start cannot set.
tl::expected<Spawned, std::string> spawn(const std::string& program,
                                         const std::vector<std::string>& arguments, bool disclaim);

// Stops the child and waits for it.
void wait(pid_t pid);

}  // namespace pty

// Keeps the folder recorder running as the user (role "app") on a thread of its own.
void spawn_backups(const std::string& home, std::uint32_t uid);

}  // namespace kestrove::tracker
