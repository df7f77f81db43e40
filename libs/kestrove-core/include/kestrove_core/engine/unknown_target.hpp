#pragma once

// Paths an action changes although their value cannot be known before it runs: what cannot be
// known is asked about rather than allowed by default.

#include <span>

#include "kestrove_core/paths/context.hpp"
#include "kestrove_core/paths/extract.hpp"

namespace kestrove_core::engine::unknown_target {

// The first path among `paths` that is a word of unknown value (or lies in a folder that cannot
// be known) and that the action deletes, writes with all below it, or writes where it may lie
// outside the workspace (`ctx`'s working folder); nothing when there is none. Reads, and words
// of programs whose use of them is only guessed, never count.
const paths::extract::ExtractedPath* find(std::span<const paths::extract::ExtractedPath> paths,
                                          const paths::PathContext& ctx);

}  // namespace kestrove_core::engine::unknown_target
