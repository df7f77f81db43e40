#pragma once
// YAML 1.2 core-schema typing of plain scalars.

#include <string_view>

#include "kestrove_core/yaml/reader.hpp"

namespace kestrove_core::yaml {

// Null: "", "~", null/Null/NULL. Bool: true/True/TRUE, false/False/FALSE. Int: [-+]?[0-9]+,
// 0o[0-7]+, 0x[0-9a-fA-F]+. Float: [-+]?(.[0-9]+|[0-9]+(.[0-9]*)?)([eE][-+]?[0-9]+)?,
// [-+]?.inf (any of three spellings), .nan. Anything else is a string.
ScalarType resolve_plain(std::string_view text);

}  // namespace kestrove_core::yaml
