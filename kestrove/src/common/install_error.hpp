#pragma once
// The failure of an install or configuration-file edit: the hook installer and the MCP wrapper
// both report through it (see common/error_chain.hpp).

#include "common/error_chain.hpp"

namespace kestrove::install {

using Error = kestrove::ErrorChain;

}  // namespace kestrove::install
