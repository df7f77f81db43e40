/*
 * Reads and writes the agent context as a flat JSON object of four keys. All of them are required,
 * and fromJson returns the error of the first one that fails, in the order it reads them. toJson
 * always writes all four.
 */
#include "KestroveProtocol/AgentContext.hpp"

namespace KestroveProtocol {

Read<AgentContext> AgentContext::fromJson(const Json& value) {
  if (auto ok = requireObject(value, "AgentContext"); !ok) return tl::unexpected(ok.error());
  AgentContext c;
  auto agent = readRequired(value, "agent", readRawText<AgentKind>);
  if (!agent) return tl::unexpected(agent.error());
  auto session = readRequired(value, "session_id", readString);
  if (!session) return tl::unexpected(session.error());
  auto cwd = readRequired(value, "cwd", readString);
  if (!cwd) return tl::unexpected(cwd.error());
  auto autonomous = readRequired(value, "autonomous", readBool);
  if (!autonomous) return tl::unexpected(autonomous.error());
  return AgentContext{*agent, std::move(*session), std::move(*cwd), *autonomous};
}

Json AgentContext::toJson() const {
  Json j = Json::object();
  // Writes the raw text, which is the form readRawText takes back, not a display name.
  j["agent"] = std::string(rawValue(agent));
  j["session_id"] = sessionId;
  j["cwd"] = cwd;
  j["autonomous"] = autonomous;
  return j;
}

}  // namespace KestroveProtocol
