#pragma once

// The built-in guard checks that no policy can switch off: prompt injection in a file about to
// be read, hidden instructions, card numbers and money movement in MCP tool calls, and secrets
// or card numbers leaving by shell, download-and-run in shell start-up files and git settings
// that run commands.

#include <string>
#include <string_view>
#include <vector>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/model/action.hpp"
#include "kestrove_core/model/context.hpp"
#include "kestrove_core/model/decision.hpp"

namespace kestrove_core::engine::guard {

using model::decision::Decision;
using model::decision::Outcome;
using model::decision::Severity;

// The most a file-read check looks at; content past it is never read.
inline constexpr std::size_t kMaxScanBytes = 1'048'576;

// One decision per check that fires, in a fixed order. Never fails: a file that cannot be
// opened, is not a regular file or cannot be read simply gives no decision.
std::vector<Decision> assess(const model::action::Action& action,
                             const model::context::AgentContext& context);

// A guard decision: `rule_id` and the only matched id are `id`, the risk score is 1.0.
Decision decision(Outcome outcome, std::string_view id, Severity severity,
                  std::string_view reason_user, std::string_view reason_agent);

// Appends the strings of a JSON value (object keys, strings, numbers in their JSON form), each
// followed by a line feed, in document order.
void collect_strings(const json::Json& value, std::string& out);

// Whether `text` holds a payment card number that passes the Luhn check.
bool contains_card_number(std::string_view text);
// Whether one candidate (digits with optional single spaces or hyphens) is a card number.
bool is_card_number(std::string_view candidate);

// Whether an MCP tool of this name moves money or makes a purchase.
bool moves_money(std::string_view tool);

}  // namespace kestrove_core::engine::guard
