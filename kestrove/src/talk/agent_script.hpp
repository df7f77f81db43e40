#pragma once
// The relay client script talk-agent.mjs, byte for byte as the build joined it. The phone bridge
// writes it into the talk folder and runs it with Node.js.

#include <string_view>

namespace kestrove::talk {

extern const std::string_view agent_script;

}  // namespace kestrove::talk
