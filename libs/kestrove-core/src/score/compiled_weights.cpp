#include "score/compiled_weights.hpp"

namespace kestrove_core::score::features {

// Weak: the generated source's definition replaces this one in the programs that link it.
__attribute__((weak)) std::optional<FeatureWeights> compiled_builtin_weights() {
  return std::nullopt;
}

}  // namespace kestrove_core::score::features
