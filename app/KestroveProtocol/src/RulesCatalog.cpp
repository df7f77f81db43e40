/*
 * Builds the list of rules shown to the user from the JSON that the command-line binary prints.
 * Loading fails if the binary is missing or the run fails, but reading the document is lenient: a
 * missing or mistyped member falls back to a default instead of costing the whole catalogue.
 * Titles and reasons come from a written story where one exists for the rule.
 */
#include "KestroveProtocol/RulesCatalog.hpp"

#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/ProtocolJSON.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "LenientNumbers.hpp"

namespace KestroveProtocol {

namespace {

// A missing member, a null and a wrong type all give the fallback, but an empty string is kept as
// it is.
std::string textOr(const Json& object, std::string_view key, std::string fallback) {
  const Json* v = object.is_object() ? member(object, key) : nullptr;
  if (v && v->is_string()) return v->get<std::string>();
  return fallback;
}

// Entries that are not objects are skipped, while an object without an id still becomes a rule
// with an empty id.
std::vector<CatalogRule> readRules(const Json& json, std::string_view key, bool disabled) {
  std::vector<CatalogRule> out;
  const Json* list = json.is_object() ? member(json, key) : nullptr;
  if (!list || !list->is_array()) return out;
  for (const Json& e : *list) {
    if (!e.is_object()) continue;
    CatalogRule r;
    r.id = textOr(e, "id", "");
    r.source = textOr(e, "source", "");
    r.disabled = disabled;
    // A disabled entry gets only a layer, with "user" as its default; description, severity and
    // decision are not read for it.
    if (disabled) {
      r.layer = textOr(e, "layer", "user");
    } else {
      r.description = textOr(e, "description", "");
      r.severity = textOr(e, "severity", "medium");
      r.decision = textOr(e, "decision", "deny");
      r.layer = textOr(e, "layer", "embedded");
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

namespace {

// The story written for this very rule, not the default one.
const RiskStory* ownStory(const CatalogRule& rule) {
  // A user's own rule may carry the same id as a rule with a story, and must not be shown with
  // that story's text.
  if (rule.layer == "user") return nullptr;
  const auto& stories = UIStrings::riskStories();
  auto found = stories.find(rule.id);
  return found == stories.end() ? nullptr : &found->second;
}

}  // namespace

std::string CatalogRule::title() const {
  if (const auto* story = ownStory(*this)) return story->headline;
  return description.empty() ? id : description;
}

std::string CatalogRule::why() const {
  if (const auto* story = ownStory(*this)) return story->why;
  return {};
}

std::string CatalogRule::layerLabel() const {
  if (layer == "embedded") return "Built-in";
  if (layer == "user") return "Your file";
  if (layer == "remote") return "Tessiva update";
  if (layer == "project") return "This project";
  return layer;
}

RulesCatalog::RulesCatalog(const Json& json) {
  const Json* d = json.is_object() ? member(json, "defaults") : nullptr;
  if (d && d->is_object()) {
    // Each fallback is the value the member already holds, so one bad setting leaves its own
    // default in place and does not touch the others.
    defaults.askTimeoutSeconds =
        lenientUInt64(member(*d, "ask_timeout_seconds")).value_or(defaults.askTimeoutSeconds);
    defaults.askThreshold =
        lenientDouble(member(*d, "ask_threshold")).value_or(defaults.askThreshold);
    defaults.unmatched = textOr(*d, "unmatched", defaults.unmatched);
    defaults.onTimeout = textOr(*d, "on_timeout", defaults.onTimeout);
    defaults.onNoUI = textOr(*d, "on_no_ui", defaults.onNoUI);
  }
  rules = readRules(json, "rules", false);
  disabled = readRules(json, "disabled", true);
}

tl::expected<RulesCatalog, CliError> RulesCatalog::load(const Host& host) {
  auto binary = KestrovePaths::agentKestroveBinary(host);
  if (!binary) return tl::unexpected(CliError::binaryMissing());
  auto run = KestroveCli::runBinary(host, *binary, {"rules", "list", "--json"});
  if (!run) return tl::unexpected(run.error());
  // The output is examined before the exit code, so a JSON object counts even when the command
  // reports failure.
  if (auto doc = ProtocolJSON::parse(run->stdoutText); doc && doc->is_object()) {
    return RulesCatalog(*doc);
  }
  if (run->exitCode != 0) {
    std::string text = run->combined();
    return tl::unexpected(CliError::spawnFailed(text.empty() ? "Could not list rules." : text));
  }
  return RulesCatalog();
}

}  // namespace KestroveProtocol
