#pragma once
// The failure of a program-side operation: a message with the causes under it, shown as
// "message: cause: cause" where a command reports it, and as the message alone where only the
// outermost reason is kept.

#include <string>
#include <system_error>
#include <vector>

namespace kestrove {

struct ErrorChain {
  std::vector<std::string> chain;  // outermost first; never empty
  std::error_code code{};          // the system error underneath, when there is one

  static ErrorChain text(std::string message) { return ErrorChain{{std::move(message)}}; }
  static ErrorChain system(std::error_code code) { return ErrorChain{{code.message()}, code}; }
  static ErrorChain system(int errnum) {
    return system(std::error_code(errnum, std::system_category()));
  }
  // `message` caused by the system error `errnum`.
  static ErrorChain system(std::string message, int errnum) {
    return system(errnum).context(std::move(message));
  }

  // Puts `message` in front, keeping this error as its cause.
  ErrorChain context(std::string message) const {
    ErrorChain outer{{std::move(message)}, code};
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

}  // namespace kestrove
