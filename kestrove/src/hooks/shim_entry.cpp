/*
 * Hands the whole process command line to the shim dispatcher, with the platform that replaces
 * this process.
 */
#include "hooks/shim_entry.hpp"

#include <string>
#include <vector>

#include "hooks/shim.hpp"

namespace kestrove::hooks::shim {

int main(int argc, char** argv) {
  kestrove::shim::UnixShimPlatform platform;
  return kestrove::shim::dispatch(std::vector<std::string>(argv, argv + argc), platform);
}

}  // namespace kestrove::hooks::shim
