#pragma once
// The failure of an undo-store operation (see common/error_chain.hpp); an item's note keeps
// only the outermost message.

#include "common/error_chain.hpp"

namespace kestrove::undo {

using Error = kestrove::ErrorChain;

}  // namespace kestrove::undo
