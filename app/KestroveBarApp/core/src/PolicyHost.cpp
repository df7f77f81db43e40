// The policy host whose every run of the program is stopped at the runner's time limit, so a
// policy save or a check whose program hangs never keeps its form busy for ever.
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveBar/RunLimits.hpp"

namespace KestroveBar {

KestroveProtocol::Host KestroveStore::limitedPolicyHost() const {
  KestroveProtocol::Host host = policyHost();
  host.runner = [inner = host.runner](const std::vector<std::string>& argv,
                                      const kestrove_platform::RunOptions& options) {
    auto limited = options;
    limited.timeout = kCliTimeLimit;
    return inner(argv, limited);
  };
  return host;
}

}  // namespace KestroveBar
