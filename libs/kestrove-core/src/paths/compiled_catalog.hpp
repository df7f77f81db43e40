#pragma once
// The built-in sensitive-path catalog as records made at build time from its YAML text (the
// generated source), so that a process need not parse the text on every start.

#include <optional>

#include "kestrove_core/paths/catalog.hpp"

namespace kestrove_core::paths::catalog {

// The catalog as its text reads, or none in a program built without the generated source; the
// catalog is then read from the text.
std::optional<SensitivePathCatalog> compiled_sensitive_catalog();

}  // namespace kestrove_core::paths::catalog
