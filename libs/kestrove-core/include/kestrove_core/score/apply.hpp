#pragma once

// Folding a risk score into a decision: the score is always recorded, and an allow whose score
// reaches the threshold becomes an ask. Nothing else changes an outcome here.

#include <optional>

#include "kestrove_core/model/decision.hpp"
#include "kestrove_core/score/features.hpp"

namespace kestrove_core::score {

model::decision::Decision apply_score(model::decision::Decision decision,
                                      const std::optional<features::FeatureHits>& hits,
                                      double score, double threshold);

}  // namespace kestrove_core::score
