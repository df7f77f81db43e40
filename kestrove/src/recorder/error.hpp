#pragma once
// The failure of a recorder operation: a message with its causes (see common/error_chain.hpp).

#include "common/error_chain.hpp"

namespace kestrove::recorder {

using Error = kestrove::ErrorChain;

}  // namespace kestrove::recorder
