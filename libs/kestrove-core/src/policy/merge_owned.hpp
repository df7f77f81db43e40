#pragma once
// The merge over documents the caller gives up: their rules are moved into the result instead
// of copied (the loader's own parsed documents).

#include <vector>

#include "kestrove_core/policy/loader.hpp"

namespace kestrove_core::policy::loader {

tl::expected<Policy, PolicyError> merge_owned(std::vector<ParsedSource>&& sources);

}  // namespace kestrove_core::policy::loader
