#pragma once
// The built-in risk weights as a record made at build time from their YAML text (the generated
// source), so that a process need not parse the text on every start.

#include <optional>

#include "kestrove_core/score/features.hpp"

namespace kestrove_core::score::features {

// The weights of kBuiltinWeightsYaml, or none in a program built without the generated source;
// the text is then read.
std::optional<FeatureWeights> compiled_builtin_weights();

}  // namespace kestrove_core::score::features
