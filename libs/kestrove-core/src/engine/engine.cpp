#include "kestrove_core/engine/engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "kestrove_core/engine/guard.hpp"
#include "kestrove_core/engine/matcher.hpp"
#include "kestrove_core/engine/push.hpp"
#include "kestrove_core/engine/scripts.hpp"
#include "kestrove_core/paths/mcp_arguments.hpp"
#include "kestrove_core/score/apply.hpp"

namespace kestrove_core::engine {

namespace {

using model::decision::Outcome;
using model::decision::RiskScore;
using model::decision::Severity;
using policy::loader::Layer;
using policy::loader::PolicyRule;
using policy::schema::Match;

constexpr std::uint32_t kMaxScriptDepth = 3;
constexpr std::string_view kSelfTamperId = "self.tamper";
constexpr std::string_view kScriptScanAgent =
    "Approval is required because Tessiva Kestrove could not safely inspect an interpreter script.";

Decision engine_decision(Outcome outcome, Severity severity, std::optional<std::string> rule_id,
                         std::vector<std::string> ids, std::string reason_user,
                         std::string reason_agent, double risk) {
  Decision d;
  d.outcome = outcome;
  d.severity = severity;
  d.rule_id = std::move(rule_id);
  d.matched_rule_ids = std::move(ids);
  d.reason_user = std::move(reason_user);
  d.reason_agent = std::move(reason_agent);
  d.risk_score = RiskScore::clamped(risk);
  return d;
}

bool is_glob(const std::string& entry) { return entry.find_first_of("*?[]") != std::string::npos; }

std::uint64_t list_score(const std::optional<std::vector<std::string>>& list) {
  if (!list) return 0;
  std::uint64_t s = 4;
  for (const std::string& e : *list) s += is_glob(e) ? 1 : 2;
  return s;
}

std::uint64_t text_score(const std::optional<std::string>& glob) {
  if (!glob) return 0;
  return is_glob(*glob) ? 1 : 2;
}

}  // namespace

std::string EngineError::to_string() const {
  if (kind == Kind::InvalidRule)
    return fmt::format("rule `{}` cannot be compiled: {}", rule_id, message);
  return message;
}

std::uint64_t specificity(const Match& m) {
  std::uint64_t s = 0;
  for (const auto* list :
       {&m.program, &m.args_any, &m.args_all, &m.raw_any, &m.flags, &m.paths, &m.except_paths}) {
    s += list_score(*list);
  }
  if (m.access) s += 4;
  for (const auto* flag :
       {&m.network_sink, &m.secret_content, &m.outside_workspace, &m.recursive, &m.dynamic_code,
        &m.unknown_target, &m.block_device, &m.system_program}) {
    if (flag->has_value()) s += 4;
  }
  if (m.dataflow) s += 8;
  if (m.agent) s += 8;
  if (m.mcp) s += 4 + text_score(m.mcp->server) + text_score(m.mcp->tool) + (m.mcp->arg ? 4 : 0);
  if (m.pipeline) {
    s += 8;
    for (const Match& stage : *m.pipeline) s += specificity(stage);
  }
  if (m.any) {
    std::uint64_t top = 0;
    for (const Match& alternative : *m.any) top = std::max(top, specificity(alternative));
    s += 4 + top;
  }
  return s;
}

const PolicyRule* best(const std::vector<const PolicyRule*>& rules) {
  const PolicyRule* candidate = rules.empty() ? nullptr : rules.front();
  for (std::size_t i = 1; i < rules.size(); ++i) {
    const PolicyRule* r = rules[i];
    if (r->rule.severity > candidate->rule.severity ||
        (r->rule.severity == candidate->rule.severity &&
         specificity(r->rule.match) > specificity(candidate->rule.match))) {
      candidate = r;
    }
  }
  return candidate;
}

// The rules of the highest severity among `rules`, only those in `direct` when any of them is.
std::vector<const PolicyRule*> direct_first(const std::vector<const PolicyRule*>& rules,
                                            const std::set<const PolicyRule*>& direct) {
  Severity top = rules.front()->rule.severity;
  for (const PolicyRule* r : rules) top = std::max(top, r->rule.severity);
  std::vector<const PolicyRule*> out;
  for (const PolicyRule* r : rules) {
    if (r->rule.severity == top && direct.contains(r)) out.push_back(r);
  }
  return out.empty() ? rules : out;
}

Decision rule_decision(const PolicyRule& rule, std::vector<std::string> matched_ids) {
  const policy::schema::Rule& r = rule.rule;
  std::string reason_user = r.description ? *r.description : "Matched policy rule " + r.id;
  std::string reason_agent;
  if (r.agent_message) {
    reason_agent = *r.agent_message;
  } else {
    std::string_view verb = r.decision == Outcome::Allow ? "Allowed"
                            : r.decision == Outcome::Ask ? "Approval required"
                                                         : "Blocked; do not retry this action";
    reason_agent = fmt::format("{} by Tessiva Kestrove policy rule {}.", verb, r.id);
  }
  return engine_decision(r.decision, r.severity, r.id, std::move(matched_ids),
                         std::move(reason_user), std::move(reason_agent), 0.0);
}

// `named_directly` holds the matched rules that name one of the action's own paths (or name no
// path): the cause to tell before a rule that matched only a file inside a folder taken whole.
Decision resolve(const std::vector<const PolicyRule*>& matched,
                 const std::set<const PolicyRule*>& named_directly) {
  std::vector<std::string> ids;
  ids.reserve(matched.size());
  for (const PolicyRule* r : matched) ids.push_back(r->rule.id);

  auto with = [&](Outcome o) {
    std::vector<const PolicyRule*> out;
    for (const PolicyRule* r : matched) {
      if (r->rule.decision == o) out.push_back(r);
    }
    return out;
  };
  const PolicyRule* winner = nullptr;
  if (auto denies = with(Outcome::Deny); !denies.empty()) {
    winner = best(direct_first(denies, named_directly));
  } else if (auto asks = with(Outcome::Ask); !asks.empty()) {
    std::uint64_t top_ask = 0;
    for (const PolicyRule* r : asks) top_ask = std::max(top_ask, specificity(r->rule.match));
    // Only the user's own allow rules can override an ask: by being more specific, or by being
    // the answer "always allow" the user gave for exactly this action, which promised never
    // to ask again however specific the asking rule is.
    std::vector<const PolicyRule*> overriding;
    for (const PolicyRule* r : matched) {
      if (r->layer == Layer::User && r->rule.decision == Outcome::Allow &&
          (specificity(r->rule.match) > top_ask || r->rule.id.starts_with(kAlwaysAllowIdPrefix))) {
        overriding.push_back(r);
      }
    }
    winner = overriding.empty() ? best(direct_first(asks, named_directly)) : best(overriding);
  } else {
    winner = best(matched);
  }
  return rule_decision(*winner, std::move(ids));
}

Decision script_scan_ask(std::string reason_user) {
  return engine_decision(Outcome::Ask, Severity::High, "script_scan", {"script_scan"},
                         std::move(reason_user), std::string(kScriptScanAgent), 1.0);
}

std::vector<const Match*> Engine::rule_matches(const policy::loader::Policy& policy) {
  std::vector<const Match*> out;
  out.reserve(policy.rules.size());
  for (const PolicyRule& r : policy.rules) out.push_back(&r.rule.match);
  return out;
}

tl::expected<Engine, EngineError> Engine::create(policy::loader::Policy policy,
                                                 paths::PathContext path_context) {
  auto ctx = std::make_unique<paths::PathContext>(std::move(path_context));
  for (const PolicyRule& r : policy.rules) {
    // The built-in rules are checked by the test suite; compiling all their globs again in
    // every hook process would be most of its start-up. Their globs compile when first used.
    if (r.layer == policy::loader::Layer::Embedded) continue;
    if (auto e = matcher::validate_globs(r.rule.match, *ctx)) {
      return tl::unexpected(EngineError{EngineError::Kind::InvalidRule, r.rule.id, *e});
    }
  }
  auto catalog = paths::catalog::SensitivePathCatalog::embedded();
  if (!catalog) {
    return tl::unexpected(
        EngineError{EngineError::Kind::SensitiveCatalog, {}, catalog.error().to_string()});
  }
  auto compiled = std::move(*catalog).compile_on_use(true);
  if (!compiled) {
    return tl::unexpected(
        EngineError{EngineError::Kind::SensitiveCatalog, {}, compiled.error().to_string()});
  }
  auto scorer = score::features::FeatureScorer::builtin();
  if (!scorer) {
    return tl::unexpected(
        EngineError{EngineError::Kind::RiskWeights, {}, scorer.error().to_string()});
  }
  return Engine(std::move(policy), std::move(ctx), std::move(*compiled), std::move(*scorer));
}

namespace {
constexpr std::string_view kHeldBackNote =
    "A project policy (.kestrove.yaml) waits for the user's approval; the parts of it that "
    "lower protection do not apply until the user runs `kestrove rules trust` in a terminal.";
}  // namespace

Decision Engine::evaluate(const model::action::Action& action,
                          const model::context::AgentContext& context) const {
  std::set<std::string> inspected;
  Decision d = evaluate_with_scripts(action, context, 0, inspected);
  if (d.rule_id == "matcher_error" || d.rule_id == "internal_error") return d;
  for (const Decision& g : guard::assess(action, context)) {
    if (g.outcome > d.outcome) d = scripts::combine_keep_ids(d, g);
  }
  // A command-running tool runs its command as a shell would in the agent's folder: it is
  // judged as that shell command, exactly as a hook judges one.
  if (const auto* call = std::get_if<model::action::McpToolCall>(&action.kind)) {
    for (const std::string& command :
         paths::mcp_arguments::command_texts(call->tool, call->args_json)) {
      Decision inner = evaluate(scripts::shell_action(command, action, context.cwd), context);
      inner.matched_part.reset();  // a place in the argument, not in the call's text
      d = scripts::combine_keep_ids(d, inner);
    }
  }
  // Stopped by a rule that an unapproved project file would lower: the agent should know the
  // person can change that, and that it cannot.
  if (merged_policy_.held_back && d.outcome != Outcome::Allow &&
      d.reason_agent.find(kHeldBackNote) == std::string::npos) {
    d.reason_agent += d.reason_agent.empty() ? "" : " ";
    d.reason_agent += kHeldBackNote;
    d.reason_user += fmt::format(" (the project policy {} waits for approval: `kestrove rules "
                                 "trust`)",
                                 merged_policy_.held_back->source);
  }
  return d;
}

Decision Engine::evaluate_with_scripts(const model::action::Action& action,
                                       const model::context::AgentContext& context,
                                       std::uint32_t depth, std::set<std::string>& inspected,
                                       bool file_text) const {
  Decision d = evaluate_rules(action, context, file_text);
  if (depth > kMaxScriptDepth) return d;
  std::vector<bool> from_file;
  auto derived = scripts::derived_actions(action, context, *path_context_, inspected, &from_file);
  if (!derived) {
    const scripts::ScriptScanError& e = derived.error();
    if (e.kind == scripts::ScriptScanError::Kind::TooLarge) {
      return scripts::combine_keep_ids(
          d, script_scan_ask(
                 fmt::format("Interpreter script file is {} bytes; the scan cap is {} bytes",
                             e.size, scripts::kScanCap)));
    }
    return scripts::combine_keep_ids(
        d, script_scan_ask("Tessiva Kestrove could not read an interpreter script file"));
  }
  bool network = false;
  for (const model::action::Action& a : *derived) {
    network = network || std::holds_alternative<model::action::Network>(a.kind);
  }
  for (std::size_t i = 0; i < derived->size(); ++i) {
    const model::action::Action& a = (*derived)[i];
    // A script's rules matched in the script, not in the text this action shows.
    Decision inner =
        evaluate_with_scripts(a, context, depth + 1, inspected, file_text || from_file[i]);
    inner.matched_part.reset();
    d = scripts::combine_keep_ids(d, inner);
  }
  if (network && d.outcome == Outcome::Allow) {
    d = scripts::combine_keep_ids(
        d, script_scan_ask("Interpreter script contains an embedded network call"));
  }
  return d;
}

Decision Engine::evaluate_rules(const model::action::Action& action,
                                const model::context::AgentContext& context, bool file_text) const {
  auto facts = matcher::ActionFacts::make(action, context, path_context_.get());
  if (facts && file_text) facts->dynamic_code = false;
  if (!facts) {
    return engine_decision(
        Outcome::Ask, Severity::High, "parse_error", {},
        "Tessiva Kestrove could not safely evaluate the action: " + facts.error(),
        "Approval is required because Tessiva Kestrove could not safely parse this action.", 1.0);
  }
  if (facts->tree) push::name_pushed_branches(*facts->tree, branch_source_);
  if (facts->tree) own_program::name_own_commands(*facts->tree, own_program_, *path_context_);
  facts->list_commands();
  const std::optional<Decision> own = own_program_decision(*facts);
  const auto with_own = [&own](Decision d) {
    return own && own->outcome > d.outcome ? scripts::combine_keep_ids(d, *own) : d;
  };
  std::vector<const PolicyRule*> matched;
  std::set<const PolicyRule*> named_directly;
  std::vector<std::optional<text::ByteSpan>> places;  // where each matched rule matched
  for (const PolicyRule& r : merged_policy_.rules) {
    std::optional<text::ByteSpan> place;
    auto hit = matcher::matches_rule(r.rule.match, *facts, *path_context_, sensitive_catalog_,
                                     &place, &programs_);
    if (!hit) {
      return engine_decision(
          Outcome::Deny, Severity::Critical, "matcher_error", {},
          "Tessiva Kestrove could not safely evaluate the action: " + hit.error(),
          "Blocked because Tessiva Kestrove could not evaluate this action safely; do not retry.",
          1.0);
    }
    if (*hit) {
      matched.push_back(&r);
      if (!matcher::last_match_held_below()) named_directly.insert(&r);
      places.push_back(place);
    }
  }
  if (matched.empty()) {
    const Outcome o = merged_policy_.defaults.unmatched;
    std::string agent = o == Outcome::Allow ? "Allowed by Tessiva Kestrove."
                        : o == Outcome::Ask
                            ? "Approval required by the default Tessiva Kestrove policy."
                            : "Blocked by the default Tessiva Kestrove policy; do not retry.";
    Decision d = engine_decision(o, o == Outcome::Allow ? Severity::Info : Severity::Medium,
                                 std::nullopt, {}, "No policy rule matched", std::move(agent), 0.0);
    return apply_layer2(action, context, with_own(std::move(d)));
  }
  Decision decided = resolve(matched, named_directly);
  for (std::size_t i = 0; i < matched.size(); ++i) {
    if (matched[i]->rule.id == decided.rule_id) {
      decided.matched_part = places[i];
      break;
    }
  }
  return apply_layer2(action, context, with_own(std::move(decided)));
}

std::optional<Decision> Engine::own_program_decision(const matcher::ActionFacts& facts) const {
  const own_program::Found found = own_program::tampering(
      facts.tree ? &*facts.tree : nullptr, facts.paths, own_program_, *path_context_);
  if (found.kind == own_program::Finding::None) return std::nullopt;
  const PolicyRule* rule = nullptr;
  for (const PolicyRule& r : merged_policy_.rules) {
    if (r.rule.id == kSelfTamperId) rule = &r;
  }
  const std::string id(kSelfTamperId);
  if (found.kind == own_program::Finding::Unknown) {
    return engine_decision(
        Outcome::Ask, Severity::High, id, {id},
        "The command " + found.reason + ", which Tessiva Kestrove cannot tell apart from its own",
        "Approval is required because this command may stop Tessiva Kestrove's processes. "
        "Do not retry; ask the user to confirm.",
        1.0);
  }
  // The policy's own rule says it when it is there; no policy switches this off.
  Decision d = rule != nullptr && rule->rule.decision == Outcome::Deny
                   ? rule_decision(*rule, {id})
                   : engine_decision(Outcome::Deny, Severity::Critical, id, {id},
                                     "Disabling or modifying Tessiva Kestrove protections",
                                     "Blocked because agents may not disable or modify Tessiva "
                                     "Kestrove protections. Do not retry.",
                                     1.0);
  d.reason_user += " (the command " + found.reason + ")";
  d.risk_score = RiskScore::clamped(1.0);
  return d;
}

Decision Engine::apply_layer2(const model::action::Action& action,
                              const model::context::AgentContext& context,
                              Decision decision) const {
  if (decision.rule_id == "parse_error" || decision.rule_id == "matcher_error") return decision;
  auto result = feature_scorer_.evaluate(action, context, *path_context_, sensitive_catalog_);
  double score = result.score;
  if (extra_scorer_) {
    const double extra = extra_scorer_->score_action(action, context);
    if (extra > score) score = extra;  // NaN compares false and never replaces it
  }
  return score::apply_score(std::move(decision), result.hits, score,
                            merged_policy_.defaults.ask_threshold.value());
}

}  // namespace kestrove_core::engine
