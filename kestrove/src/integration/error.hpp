#pragma once
// The failure of an agent-integration operation: a message with the causes under it, shown
// as "message: cause: cause" where a command reports it.

#include <string>
#include <system_error>
#include <vector>

namespace kestrove::install {

struct Error {
  std::vector<std::string> chain;  // outermost first; never empty

  static Error text(std::string message) { return Error{{std::move(message)}}; }
  // `message` caused by the system error `errnum`.
  static Error system(std::string message, int errnum) {
    return Error{{std::move(message), std::error_code(errnum, std::system_category()).message()}};
  }

  // Puts `message` in front, keeping this error as its cause.
  Error context(std::string message) const {
    Error outer{{std::move(message)}};
    outer.chain.insert(outer.chain.end(), chain.begin(), chain.end());
    return outer;
  }
  const std::string& message() const { return chain.front(); }
  std::string full() const {
    std::string out;
    for (const std::string& part : chain) {
      if (!out.empty()) out += ": ";
      out += part;
    }
    return out;
  }
};

}  // namespace kestrove::install
