#pragma once
// The built-in policy as records made at build time from rules/default.yaml (the generated
// source), so that a process need not parse its YAML text on every start.

#include <optional>

#include "kestrove_core/policy/schema.hpp"

namespace kestrove_core::policy::loader {

// The records of the built-in policy as its text reads, or none in a program built without the
// generated source (the build tool that makes it, fuzz targets); the loader then reads the text.
std::optional<schema::PolicyFile> compiled_default_policy();

}  // namespace kestrove_core::policy::loader
