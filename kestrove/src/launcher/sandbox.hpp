#pragma once
// Starting a known AI command-line program inside the macOS sandbox: the profile is written
// for this run into a private folder and `sandbox-exec` becomes the program under it. Every
// failure on that road refuses the start. The Linux form is in `bwrap.hpp`.

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "hooks/shim.hpp"

namespace kestrove::sandbox {

// The file name of the command's program when it is one of the known AI programs.
std::optional<std::string> named_cli(const std::vector<std::string>& command);

// TMPDIR when set and not empty, else /tmp.
std::string temp_dir();

// KESTROVE_SANDBOX_EXEC when set and not empty, else /usr/bin/sandbox-exec.
std::string sandbox_exec_bin();

// TMPDIR/kestrove-sandbox, made if missing, and open only if it is a real folder (no
// symbolic link) of this user that nobody else can enter; then `name` created in it, new
// (never following or reusing a planted file), 0600, holding `text`. Answers the file's path
// or "cannot create <folder>: ..." / "cannot write <file>: ...".
tl::expected<std::string, std::string> write_private_profile(std::string_view tmp_dir,
                                                             const std::string& name,
                                                             std::string_view text);

// A socket file nobody listens on, named `name` in the same private folder (opening it fails
// for everyone, root included): what the Linux sandbox shows in place of a masked file.
// Answers its path or "cannot create <folder>: ..." / "cannot write <file>: ...".
tl::expected<std::string, std::string> make_private_socket(std::string_view tmp_dir,
                                                           const std::string& name);

// Writes the profile for `home` and replaces the process with
// `sandbox-exec -f <profile> -- <program> <args after the first>`. Without a usable
// sandbox-exec it prints the refusal and answers 1, writing nothing.
tl::expected<int, std::string> exec_sandboxed(const std::string& home, const std::string& session,
                                              const std::string& program,
                                              const std::vector<std::string>& args,
                                              const shim::EnvOverrides& overrides);

}  // namespace kestrove::sandbox
