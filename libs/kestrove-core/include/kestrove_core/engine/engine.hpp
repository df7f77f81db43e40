#pragma once

// The policy engine: one action with its agent context in, one decision out. Four layers: the
// policy rules with fixed tie-breaks, the feature risk score, the actions derived from the
// scripts a command runs, and the built-in guard checks, which may only raise the outcome.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>
#include <vector>

#include "kestrove_core/engine/own_program.hpp"
#include "kestrove_core/engine/push.hpp"
#include "kestrove_core/model/action.hpp"
#include "kestrove_core/model/context.hpp"
#include "kestrove_core/model/decision.hpp"
#include "kestrove_core/engine/matcher.hpp"
#include "kestrove_core/paths/catalog.hpp"
#include "kestrove_core/paths/context.hpp"
#include "kestrove_core/policy/loader.hpp"
#include "kestrove_core/policy/schema.hpp"
#include "kestrove_core/score/features.hpp"

namespace kestrove_core::score {
// A further scorer whose score competes with the feature score. Nothing in the system
// implements it; the engine consults one when given.
class RiskScorer {
 public:
  virtual ~RiskScorer() = default;
  virtual double score_action(const model::action::Action& action,
                              const model::context::AgentContext& context) const = 0;
};
}  // namespace kestrove_core::score

namespace kestrove_core::engine {

using model::decision::Decision;

struct EngineError {
  enum class Kind { InvalidRule, SensitiveCatalog, RiskWeights };
  Kind kind = Kind::InvalidRule;
  std::string rule_id;  // InvalidRule
  std::string message;  // InvalidRule: the matcher's text; otherwise the error's own text

  // "rule `{}` cannot be compiled: {}", or the catalog or weights error's text.
  std::string to_string() const;
};

class Engine {
 public:
  static tl::expected<Engine, EngineError> create(policy::loader::Policy policy,
                                                  paths::PathContext path_context);

  // Judges one action; never fails.
  Decision evaluate(const model::action::Action& action,
                    const model::context::AgentContext& context) const;

  const policy::loader::Policy& merged_policy() const { return merged_policy_; }
  const paths::PathContext& path_context() const { return *path_context_; }
  void set_extra_scorer(std::shared_ptr<const score::RiskScorer> scorer) {
    extra_scorer_ = std::move(scorer);
  }
  // Reads the branch checked out in the working folder; a force push that names no branch is
  // judged as a push of it. Asked only for such a push; without an answer it is judged as one
  // to main.
  void set_branch_source(push::BranchSource source) { branch_source_ = std::move(source); }
  // Tells Kestrove's own program and processes wherever they are met: under another name, as
  // the file the hooks run, or by process number. Without it only their usual names count.
  void set_own_program(own_program::OwnProgram own) { own_program_ = std::move(own); }

 private:
  Engine(policy::loader::Policy policy, std::unique_ptr<paths::PathContext> ctx,
         paths::catalog::CompiledSensitiveCatalog catalog, score::features::FeatureScorer scorer)
      : merged_policy_(std::move(policy)),
        path_context_(std::move(ctx)),
        sensitive_catalog_(std::move(catalog)),
        feature_scorer_(std::move(scorer)),
        programs_(rule_matches(merged_policy_)) {}

  static std::vector<const policy::schema::Match*> rule_matches(
      const policy::loader::Policy& policy);

  // `file_text`: the action came from a script file on disk, whose values are its own to
  // compute (a variable as a command word is how scripts are written), not text built to
  // hide what runs.
  Decision evaluate_with_scripts(const model::action::Action& action,
                                 const model::context::AgentContext& context, std::uint32_t depth,
                                 std::set<std::string>& inspected, bool file_text = false) const;
  Decision evaluate_rules(const model::action::Action& action,
                          const model::context::AgentContext& context,
                          bool file_text = false) const;
  // The decision on what the action does to Kestrove's own program and processes, if anything.
  std::optional<Decision> own_program_decision(const matcher::ActionFacts& facts) const;
  Decision apply_layer2(const model::action::Action& action,
                        const model::context::AgentContext& context, Decision decision) const;

  policy::loader::Policy merged_policy_;
  // Held by pointer: the compiled catalog's matchers refer to the context's caches.
  std::unique_ptr<paths::PathContext> path_context_;
  paths::catalog::CompiledSensitiveCatalog sensitive_catalog_;
  score::features::FeatureScorer feature_scorer_;
  std::shared_ptr<const score::RiskScorer> extra_scorer_;
  push::BranchSource branch_source_;
  own_program::OwnProgram own_program_;
  // Points into `merged_policy_`, whose rules stay where they are while the engine lives (a
  // move of the engine keeps the rules' storage).
  matcher::ProgramIndex programs_;
};

// The id prefix of the allow rules written when the user answers "always allow"; such a rule
// in the user layer overrides every ask (never a deny).
inline constexpr std::string_view kAlwaysAllowIdPrefix = "user.always_allow.";

// Rule specificity: more and more literal conditions score higher.
std::uint64_t specificity(const policy::schema::Match& match);
// The greatest rule by severity, then specificity; the earliest among equals.
const policy::loader::PolicyRule* best(const std::vector<const policy::loader::PolicyRule*>& rules);
// The winner among the matched rules (policy order) and its decision.
Decision resolve(const std::vector<const policy::loader::PolicyRule*>& matched);
Decision rule_decision(const policy::loader::PolicyRule& rule,
                       std::vector<std::string> matched_ids);
Decision script_scan_ask(std::string reason_user);

}  // namespace kestrove_core::engine
