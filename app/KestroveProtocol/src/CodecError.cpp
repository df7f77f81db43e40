/*
 * Gives any CodecError's text by calling the held error's own description().
 */
#include "KestroveProtocol/CodecError.hpp"

namespace KestroveProtocol {

std::string describe(const CodecError& error) {
  return std::visit([](const auto& e) { return e.description(); }, error);
}

}  // namespace KestroveProtocol
