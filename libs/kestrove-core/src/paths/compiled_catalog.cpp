#include "paths/compiled_catalog.hpp"

namespace kestrove_core::paths::catalog {

// Weak: the generated source's definition replaces this one in the programs that link it.
__attribute__((weak)) std::optional<SensitivePathCatalog> compiled_sensitive_catalog() {
  return std::nullopt;
}

}  // namespace kestrove_core::paths::catalog
