#pragma once
// Debug forms of the values inside messages, as protocol error texts show them.

#include <optional>
#include <string>
#include <string_view>

#include "kestrove_core/model/context.hpp"
#include "kestrove_core/model/decision.hpp"
#include "kestrove_ipc/protocol.hpp"

namespace kestrove_ipc::protocol::debug {

// A text in double quotes with quotes, backslashes and control characters escaped; bytes
// that are not UTF-8 appear as \xNN.
std::string literal(std::string_view text);
// Some("x") or None.
std::string optional(const std::optional<std::string>& text);
std::string severity(kestrove_core::model::decision::Severity s);
std::string risk(kestrove_core::model::decision::RiskScore r);
std::string agent_kind(kestrove_core::model::context::AgentKind k);
std::string agent_context(const kestrove_core::model::context::AgentContext& c);
std::string decision_event(const DecisionEvent& e);

}  // namespace kestrove_ipc::protocol::debug
