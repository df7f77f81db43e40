#pragma once
// The failure of an agent-integration operation (see common/error_chain.hpp).

#include "common/error_chain.hpp"

namespace kestrove::install {

using Error = kestrove::ErrorChain;

}  // namespace kestrove::install
