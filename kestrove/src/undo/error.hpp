#pragma once
// The failure of an undo-store operation: a message with the causes under it, shown as
// "message: cause: cause" where a command reports it, and as the message alone where only
// the outermost reason is kept (an item's note).

#include <string>
#include <system_error>
#include <vector>

namespace kestrove::undo {

struct Error {
  std::vector<std::string> chain;  // outermost first; never empty
  std::error_code code;            // the system error underneath, when there is one

  static Error text(std::string message) { return Error{{std::move(message)}, {}}; }
  static Error system(std::error_code code) { return Error{{code.message()}, code}; }
  static Error system(int errnum) {
    return system(std::error_code(errnum, std::system_category()));
  }

  // Puts `message` in front, keeping this error as its cause.
  Error context(std::string message) const {
    Error outer{{std::move(message)}, code};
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

}  // namespace kestrove::undo
