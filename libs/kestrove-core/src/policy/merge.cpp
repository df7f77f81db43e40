/*
 * Folds parsed policy documents into one Policy, in the order the span gives them, so a later
 * source changes what earlier ones left in force. A remote source must pass its gate first; then
 * defaults, `disable` entries and rules are applied in that order, which means a source's
 * `disable` reaches only rules of earlier sources. An error ends the merge and drops the
 * half-built Policy, while lowering by an unapproved project file is skipped, noted in `held`, and
 * the merge goes on. Both entry points share one template.
 */
#include <fmt/format.h>

#include <algorithm>
#include <type_traits>

#include "kestrove_core/policy/loader.hpp"
#include "policy/merge_owned.hpp"

namespace kestrove_core::policy::loader {
namespace {

using schema::Rule;
using schema::Severity;

// Relative to the home directory: the hint below puts `~/` in front. parse_source.cpp spells out
// the same path in a message of its own, so the two must change together.
constexpr std::string_view kUserPolicyFile = ".config/tessiva/kestrove/policy.yaml";

PolicyError remote_refusal(const ParsedSource& source, std::string_view reason) {
  return PolicyError::make(PolicyErrorKind::Validation, source.name,
                           fmt::format("remote rules may only add protection; {}", reason));
}

// The remote layer may add rules and raise existing ones, nothing else.
std::optional<PolicyError> remote_gate(const ParsedSource& source,
                                       const std::vector<PolicyRule>& merged) {
  // Runs before anything of this source is applied, so `merged` holds only earlier layers. The
  // first offence in the order disable, defaults, rules is reported: a file with both `disable`
  // and `defaults` is refused for `disable`, naming its first entry.
  const schema::PolicyFile& doc = source.document;
  if (!doc.disable.empty()) {
    return PolicyError::for_rule(remote_refusal(source, "`disable` is not allowed"),
                                 doc.disable.front());
  }
  if (!doc.defaults.is_empty()) return remote_refusal(source, "`defaults` cannot be changed");
  for (const Rule& rule : doc.rules) {
    // Refused whether the id is new or known, even if the rule in force already says allow.
    if (rule.decision == schema::Outcome::Allow) {
      return PolicyError::for_rule(remote_refusal(source, "`decision: allow` is not allowed"),
                                   rule.id);
    }
    auto existing = std::find_if(merged.begin(), merged.end(),
                                 [&](const PolicyRule& r) { return r.rule.id == rule.id; });
    if (existing != merged.end() && is_downgrade(existing->rule, rule)) {
      return PolicyError::for_rule(remote_refusal(source, "a redefinition cannot weaken a rule"),
                                   rule.id);
    }
  }
  return std::nullopt;
}

PolicyError critical_rule_error(const ParsedSource& source, std::string_view verb,
                                std::string_view id, std::optional<std::uint64_t> line) {
  // The hint follows the layer because a permission flag has no effect in a project file; there
  // the user's own file is the place to make the change.
  std::string hint =
      source.layer == Layer::Project
          ? fmt::format("project files can never do this; the user can edit ~/{}", kUserPolicyFile)
          : std::string("set `allow_override_critical: true` in this file to permit it");
  PolicyError err =
      PolicyError::make(PolicyErrorKind::CriticalRule, source.name,
                        fmt::format("{} a critical rule is not allowed here; {}", verb, hint));
  err.line = line;
  return PolicyError::for_rule(std::move(err), id);
}

// A key the patch leaves unset keeps the value of the layers before it, so each layer needs to
// state just what it changes.
void apply_defaults(schema::Defaults& d, const schema::DefaultsPatch& patch) {
  if (patch.unmatched) d.unmatched = *patch.unmatched;
  if (patch.ask_timeout_seconds) d.ask_timeout_seconds = *patch.ask_timeout_seconds;
  if (patch.on_timeout) d.on_timeout = *patch.on_timeout;
  if (patch.on_no_ui) d.on_no_ui = *patch.on_no_ui;
  if (patch.ask_threshold) d.ask_threshold = *patch.ask_threshold;
}

// The keys of `patch` that keep or raise protection over `in_force`; the others go to `held`.
schema::DefaultsPatch tightening_only(const schema::Defaults& in_force,
                                      const schema::DefaultsPatch& patch,
                                      std::vector<std::string>& held) {
  schema::DefaultsPatch out = patch;
  // Relies on Outcome being ordered Allow < Ask < Deny. With Ask in force, Allow is held back,
  // while Ask and Deny stay in the patch. The text is built before the reset because it reads the
  // value.
  auto hold_lower = [&](std::optional<schema::Outcome>& value, schema::Outcome current,
                        std::string_view key) {
    if (value && *value < current) {
      held.push_back(fmt::format("defaults.{}: {}", key, model::decision::name(*value)));
      value.reset();
    }
  };
  hold_lower(out.unmatched, in_force.unmatched, "unmatched");
  hold_lower(out.on_timeout, in_force.on_timeout, "on_timeout");
  hold_lower(out.on_no_ui, in_force.on_no_ui, "on_no_ui");
  // A higher threshold asks about fewer risky actions.
  if (out.ask_threshold && out.ask_threshold->value() > in_force.ask_threshold.value()) {
    // With 0.7 in force, 0.9 is held back; 0.7 and 0.5 go through.
    held.push_back(fmt::format("defaults.ask_threshold: {}", out.ask_threshold->value()));
    out.ask_threshold.reset();
  }
  return out;
}

}  // namespace

// No attempt is made to tell a wider match from a narrower one: whatever differs counts as a
// downgrade, so {a} to {a, b} is one even with a higher severity. Changed texts such as the
// description do not count.
bool is_downgrade(const Rule& old, const Rule& replacement) {
  return replacement.decision < old.decision || replacement.severity < old.severity ||
         replacement.match != old.match;
}

namespace {

// The merge over sources that are kept (const) or given up (their rules are moved, not copied).
template <typename Source>
tl::expected<Policy, PolicyError> merge_sources(std::span<Source> sources) {
  Policy policy;
  // Returns an iterator into policy.rules, valid until the next erase or push_back; callers look
  // up afresh for each id.
  auto find_rule = [&](std::string_view id) {
    return std::find_if(policy.rules.begin(), policy.rules.end(),
                        [&](const PolicyRule& r) { return r.rule.id == id; });
  };

  for (Source& source : sources) {
    const schema::PolicyFile& doc = source.document;
    if (source.layer == Layer::Remote) {
      if (auto refusal = remote_gate(source, policy.rules)) return tl::unexpected(*refusal);
    }
    // Computed per source from its own document, so a user's permission does not carry over to a
    // project file merged later.
    bool may_override = source.layer == Layer::User && doc.allow_override_critical;
    // A project file the person has not approved may tighten, never lower.
    const bool hold = source.layer == Layer::Project && !source.lowering_approved;
    // Filled in the order defaults, `disable`, rules. A held entry leaves what is in force
    // untouched.
    std::vector<std::string> held;

    apply_defaults(policy.defaults,
                   hold ? tightening_only(policy.defaults, doc.defaults, held) : doc.defaults);

    for (const std::string& id : doc.disable) {
      auto line = find_id_mention_line(source.text, "disable", id);
      if (auto it = find_rule(id); it != policy.rules.end()) {
        // Comes before the hold check: an unapproved project file that disables a critical rule
        // fails the merge instead of having the entry held back.
        if (it->rule.severity == Severity::Critical && !may_override) {
          return tl::unexpected(critical_rule_error(source, "disabling", id, line));
        }
        if (hold) {
          held.push_back(fmt::format("disable {}", id));
          continue;
        }
        policy.rules.erase(it);
        policy.disabled.push_back(DisabledRule{id, source.layer, source.name});
        continue;
      }
      // Disabling an id an earlier source already removed is accepted and adds no second record;
      // the first one keeps its layer and source name.
      bool already = std::any_of(policy.disabled.begin(), policy.disabled.end(),
                                 [&](const DisabledRule& d) { return d.id == id; });
      if (already) continue;
      PolicyError err = PolicyError::make(PolicyErrorKind::UnknownDisable, source.name,
                                          "`disable` names a rule no earlier policy layer defines");
      err.line = line;
      return tl::unexpected(PolicyError::for_rule(std::move(err), id));
    }

    // An upper bound, since a redefinition takes over the slot of the old rule and adds none.
    policy.rules.reserve(policy.rules.size() + doc.rules.size());
    for (auto& rule : source.document.rules) {
      // For a const Source the rule is copied, otherwise it is moved out. From here on `rule` may
      // be empty, so the code below reads the id from `candidate`.
      PolicyRule candidate{source.layer, source.name,
                           std::is_const_v<Source> ? rule : std::move(rule)};
      const std::string& id = candidate.rule.id;
      if (auto it = find_rule(id); it != policy.rules.end()) {
        // Raising a critical rule, or changing just its texts, needs no permission.
        if (it->rule.severity == Severity::Critical && is_downgrade(it->rule, candidate.rule) &&
            !may_override) {
          return tl::unexpected(
              critical_rule_error(source, "weakening", id, find_rule_line(source.text, id, 0)));
        }
        if (hold && is_downgrade(it->rule, candidate.rule)) {
          held.push_back(fmt::format("rule {}: weaker than the rule in force", id));
          continue;
        }
        *it = std::move(candidate);
        continue;
      }
      // There is no earlier rule to compare with, so a new allow is held on its decision alone. An
      // id that was disabled before stays disabled in that case.
      if (hold && candidate.rule.decision == schema::Outcome::Allow) {
        held.push_back(fmt::format("rule {}: decision allow", id));
        continue;
      }
      // A rule that comes back is no longer disabled. This must precede the push_back, which moves
      // the string `id` refers to.
      std::erase_if(policy.disabled, [&](const DisabledRule& d) { return d.id == id; });
      policy.rules.push_back(std::move(candidate));
    }

    // Moving rules out leaves the vector's length alone, so the count is right in both variants.
    // It counts rules the document holds, including redefined and held ones.
    policy.sources.push_back(LoadedSource{source.layer, source.name, doc.rules.size()});
    if (!held.empty()) policy.held_back = HeldBack{source.name, std::move(held)};
  }
  return policy;
}

}  // namespace

tl::expected<Policy, PolicyError> merge(std::span<const ParsedSource> sources) {
  return merge_sources(sources);
}

tl::expected<Policy, PolicyError> merge_owned(std::vector<ParsedSource>&& sources) {
  // The span has a non-const element type, which is what selects moving. The caller's vector keeps
  // its elements, with their rules moved from.
  return merge_sources(std::span<ParsedSource>(sources));
}

// Gives null for an unknown or disabled id. The pointer refers into `rules` and lasts only as long
// as that vector is unchanged.
const PolicyRule* Policy::rule(std::string_view id) const {
  auto it = std::find_if(rules.begin(), rules.end(),
                         [&](const PolicyRule& r) { return r.rule.id == id; });
  return it == rules.end() ? nullptr : &*it;
}

}  // namespace kestrove_core::policy::loader
