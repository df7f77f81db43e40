#pragma once
// Starting a known AI command-line program inside the Linux sandbox: bubblewrap from its fixed
// system place, checked to work on this computer first, becomes the program under the argument
// list of `kestrove_core::sandbox::bwrap_arguments`. Every failure on that road refuses the
// start.

#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "hooks/shim.hpp"
#include "kestrove_core/sandbox/bwrap_profile.hpp"

namespace kestrove::sandbox {

// KESTROVE_BWRAP when set and not empty, else /usr/bin/bwrap: never looked up on PATH.
std::string bwrap_bin();

// The places of this run: the launcher `self` (its canonical path), the audit folder, undo
// store and daemon socket as this process's environment names them, the session services of
// this user, and the two descriptors' worth of parts made for the run.
kestrove_core::sandbox::BwrapPlaces bwrap_places(const std::string& home, const std::string& self,
                                                 const std::string& deny_file, int seccomp_fd);

// Looks a path up on the disk (links resolved).
std::optional<kestrove_core::sandbox::Found> probe_disk(const std::string& path);

// True when bubblewrap at `bin` is a program that can make the sandbox's namespaces here: a
// short run of `self --version` under the same isolation succeeds.
bool bwrap_works(const std::string& bin, const std::string& self);

// Prints the argument list for `command` one item a line, as `exec_bwrap` would use it;
// creates nothing on disk.
int print_bwrap_profile(const std::string& home, const std::string& session,
                        const std::vector<std::string>& command);

// Checks that bubblewrap works here, then replaces the process with it running `program` with
// `args` after the first. Without a usable bubblewrap it prints the refusal and answers 1.
tl::expected<int, std::string> exec_bwrap(const std::string& home, const std::string& session,
                                          const std::string& program,
                                          const std::vector<std::string>& args,
                                          const shim::EnvOverrides& overrides);

}  // namespace kestrove::sandbox
