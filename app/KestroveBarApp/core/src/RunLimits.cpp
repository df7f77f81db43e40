#include "KestroveBar/RunLimits.hpp"

namespace KestroveBar {

std::optional<std::chrono::seconds> cliTimeLimit(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return kCliTimeLimit;
  const std::string& command = arguments[0];
  if (command == "daemon" || command == "tracking" || command == "tracker") return std::nullopt;
  if (command == "talk" && arguments.size() > 1 && arguments[1] == "pair") return std::nullopt;
  return kCliTimeLimit;
}

}  // namespace KestroveBar
