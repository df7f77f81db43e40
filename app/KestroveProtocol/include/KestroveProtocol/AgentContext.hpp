#pragma once
// Who acts: the agent, its session, its working folder and whether it runs on its own.

#include <string>

#include "KestroveProtocol/AgentKind.hpp"
#include "KestroveProtocol/JsonReading.hpp"

namespace KestroveProtocol {

struct AgentContext {
  AgentKind agent = AgentKind::claude;
  std::string sessionId;
  std::string cwd;
  bool autonomous = false;

  // All four keys are required.
  static Read<AgentContext> fromJson(const Json& value);
  Json toJson() const;
  bool operator==(const AgentContext&) const = default;
};

}  // namespace KestroveProtocol
