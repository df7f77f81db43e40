/*
 * Builds policy errors and prints them as file, line, rule and message, leaving out the line or
 * the rule where it is unset; `make` assigns neither, and `for_rule` adds the rule to an error
 * made earlier.
 */
#include "kestrove_core/policy/error.hpp"

namespace kestrove_core::policy::error {

PolicyError PolicyError::make(PolicyErrorKind kind, std::string_view file, std::string message) {
  PolicyError e;
  e.file = std::string(file);
  e.message = std::move(message);
  e.kind = kind;
  return e;
}

PolicyError PolicyError::for_rule(PolicyError error, std::string_view id) {
  error.rule = std::string(id);
  return error;
}

std::string PolicyError::to_string() const {
  std::string out = file;
  if (line) {
    out += ':';
    out += std::to_string(*line);
  }
  out += ": ";
  if (rule) {
    out += "rule `";
    out += *rule;
    out += "`: ";
  }
  out += message;
  return out;
}

}  // namespace kestrove_core::policy::error
