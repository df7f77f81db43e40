#pragma once
// The obfuscation scan: decoding tools and interpreter code that decodes or evaluates text.

#include "kestrove_core/shell/tree.hpp"

namespace kestrove_core::shell::obfuscation {

// Looks at every simple command of `tree` and sets further flags in `flags`; clears none.
void scan(const CommandTree& tree, ObfuscationFlags& flags);

}  // namespace kestrove_core::shell::obfuscation
