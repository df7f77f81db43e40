#if !defined(__linux__)

#include "kestrove_platform/socket_owner.hpp"

namespace kestrove_platform {

tl::expected<std::vector<Listener>, std::string> loopback_listeners(std::uint16_t) {
  return tl::unexpected(std::string("the socket tables cannot be read on this system"));
}

tl::expected<std::vector<std::uint32_t>, std::string> socket_holders(std::uint64_t) {
  return tl::unexpected(std::string("the socket tables cannot be read on this system"));
}

}  // namespace kestrove_platform

#endif
