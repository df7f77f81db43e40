#pragma once
// The merged policy as `kestrove rules list --json` prints it: every rule of every layer, the
// rules a later layer switched off and the defaults in force. Read leniently: a member that is
// missing or of another type takes its default.

#include <cstdint>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "KestroveProtocol/Host.hpp"
#include "KestroveProtocol/JsonReading.hpp"
#include "KestroveProtocol/KestroveCli.hpp"

namespace KestroveProtocol {

struct CatalogDefaults {
  std::uint64_t askTimeoutSeconds = 30;
  double askThreshold = 0.7;
  std::string unmatched = "allow";
  std::string onTimeout = "deny";
  std::string onNoUI = "deny";
  bool operator==(const CatalogDefaults&) const = default;
};

struct CatalogRule {
  std::string id;
  std::string description;
  std::string severity = "medium";
  std::string decision = "deny";
  std::string layer = "embedded";
  std::string source;
  bool disabled = false;

  bool isCritical() const { return severity == "critical"; }
  // The person's own rules are removed rather than switched off; critical ones stay on.
  bool canDisable() const { return layer != "user" && !isCritical(); }
  // "Built-in", "Your file", "Tessiva update", "This project", or the layer word itself.
  std::string layerLabel() const;
  // The rule's name on the rules page: a built-in rule's story headline when it has a story of
  // its own; otherwise its description (the person's rules say in it what they guard), and
  // the id only when there is no description. Two rules never share the shared default
  // headline this way.
  std::string title() const;
  // The line under the title: the story's reason when the title is a story's headline;
  // otherwise nothing, since the description is already the title.
  std::string why() const;
  bool operator==(const CatalogRule&) const = default;
};

struct RulesCatalog {
  CatalogDefaults defaults;
  std::vector<CatalogRule> rules;
  std::vector<CatalogRule> disabled;

  RulesCatalog() = default;
  RulesCatalog(CatalogDefaults defaults, std::vector<CatalogRule> rules,
               std::vector<CatalogRule> disabled)
      : defaults(std::move(defaults)), rules(std::move(rules)), disabled(std::move(disabled)) {}
  // Never fails; `json` is expected to be an object (anything else reads as the defaults).
  explicit RulesCatalog(const Json& json);

  // Runs `kestrove rules list --json`: the catalogue when it prints a JSON object (whatever
  // its status), the default catalogue for a successful run that printed none, else an error.
  static tl::expected<RulesCatalog, CliError> load(const Host& host);

  bool operator==(const RulesCatalog&) const = default;
};

}  // namespace KestroveProtocol
