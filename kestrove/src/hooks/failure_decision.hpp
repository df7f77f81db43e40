#pragma once

#include <string>

#include "kestrove_core/model/decision.hpp"

namespace kestrove::shim {

// The deny used when an action cannot be evaluated safely (policy, engine or audit failure):
// rule "internal_error", severity critical, risk 1.0, the error text for the person.
kestrove_core::model::decision::Decision failure_decision(const std::string& error_text);

}  // namespace kestrove::shim
