/*
 * Renders a decision as one line of JSON or text and turns its outcome into an exit status.
 */
#include "hooks/decision_output.hpp"

#include "kestrove_core/json/write.hpp"

namespace kestrove::check {

using namespace kestrove_core::model::decision;

std::string format_decision(const Decision& d, bool json) {
  if (json) return kestrove_core::json::to_compact(to_json(d)) + "\n";
  std::string outcome(name(d.outcome));
  // Holds for names made of a to z only: 'd' becomes 'D'.
  for (char& c : outcome) c = static_cast<char>(c - 'a' + 'A');
  std::string rule = d.rule_id ? " [" + *d.rule_id + "]" : "";
  return outcome + rule + ": " + d.reason_user + "\n";
}

int exit_status(Outcome outcome) { return 10 * static_cast<int>(outcome); }

}  // namespace kestrove::check
