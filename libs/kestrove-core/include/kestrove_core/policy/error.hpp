#pragma once
// The one error of the policy subsystem: which document, where, which rule, and what.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrove_core::policy::error {

// Codes are fixed.
enum class PolicyErrorKind : std::uint8_t {
  Read = 0,            // a policy file exists but cannot be read (or is missing when validated)
  Yaml = 1,            // not valid YAML, or not of the policy schema
  Validation = 2,      // any other check of one document, layer order, remote gate
  DuplicateId = 3,     // one document defines a rule id twice
  UnknownDisable = 4,  // `disable` names a rule no earlier layer defines
  CriticalRule = 5,    // disabling or weakening a critical rule without permission
};

struct PolicyError {
  std::string file;  // display name of the document
  std::optional<std::uint64_t> line;
  std::optional<std::string> rule;  // an empty id is still a present rule id
  std::string message;              // without file, line or rule
  PolicyErrorKind kind = PolicyErrorKind::Validation;

  // An error without line and rule.
  static PolicyError make(PolicyErrorKind kind, std::string_view file, std::string message);
  // The same error naming `id` (replacing a rule set earlier).
  static PolicyError for_rule(PolicyError error, std::string_view id);

  // "{file}[:{line}]: [rule `{rule}`: ]{message}"
  std::string to_string() const;

  bool operator==(const PolicyError&) const = default;
};

}  // namespace kestrove_core::policy::error

namespace kestrove_core::policy {
using error::PolicyError;
using error::PolicyErrorKind;
}  // namespace kestrove_core::policy
