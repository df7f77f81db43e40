#pragma once
// The folder a wrapper runs its command in when its own options name one (`env -C DIR`,
// `sudo --chdir=DIR`, `unshare --wd DIR`, a runner's `--cwd DIR`): the command's relative
// paths are taken there, not in the folder the shell stands in.

#include <optional>
#include <span>
#include <string_view>

#include "kestrove_core/shell/tree.hpp"
#include "kestrove_core/shell/unwrap.hpp"

namespace kestrove_core::shell::unwrap {

// The last folder that `program`'s own options `own` (the words before its command) name;
// nothing when the wrapper takes none or none is given. `spec` tells which other options
// take a value, so that a value is never read as an option.
std::optional<Word> wrapper_folder(std::string_view program, std::span<const Word> own,
                                   const OptionSpec& spec);

}  // namespace kestrove_core::shell::unwrap
