#include "policy/compiled_default.hpp"

namespace kestrove_core::policy::loader {

// Weak: the generated source's definition replaces this one in the programs that link it.
__attribute__((weak)) std::optional<schema::PolicyFile> compiled_default_policy() {
  return std::nullopt;
}

}  // namespace kestrove_core::policy::loader
