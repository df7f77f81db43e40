/*
 * Translates the option values of the command line into the core's enumerations, by switch, and
 * into their words, by position in the name tables.
 */
#include "cli/args.hpp"

namespace kestrove {

namespace ctx = kestrove_core::model::context;
namespace dec = kestrove_core::model::decision;

ctx::AgentKind to_agent_kind(AgentArg a) {
  switch (a) {
    case AgentArg::Claude:
      return ctx::AgentKind::Claude;
    case AgentArg::Cursor:
      return ctx::AgentKind::Cursor;
    case AgentArg::Codex:
      return ctx::AgentKind::Codex;
    case AgentArg::Mcp:
      return ctx::AgentKind::Mcp;
    case AgentArg::Shim:
      return ctx::AgentKind::Shim;
  }
  return ctx::AgentKind::Shim;
}

dec::Outcome to_outcome(DecisionArg d) {
  switch (d) {
    case DecisionArg::Allow:
      return dec::Outcome::Allow;
    case DecisionArg::Ask:
      return dec::Outcome::Ask;
    case DecisionArg::Deny:
      return dec::Outcome::Deny;
  }
  // Reached only by a value outside the enumeration, which then gets the strictest outcome.
  return dec::Outcome::Deny;
}

// The value is the index, so each table must list its words in the order of its enumerators.
std::string_view name(DecisionArg v) { return kDecisionArgNames[static_cast<std::size_t>(v)]; }
std::string_view name(AgentArg v) { return kAgentArgNames[static_cast<std::size_t>(v)]; }
std::string_view name(cursor::CursorEvent v) {
  return cursor::kCursorEventNames[static_cast<std::size_t>(v)];
}
std::string_view name(rules::LayerArg v) {
  return rules::kLayerArgNames[static_cast<std::size_t>(v)];
}

}  // namespace kestrove
