#pragma once
// The `update` command: checks the maker's signed update feed, reports whether a newer release
// is available, installs it on request, and keeps the daily check's switch.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

namespace kestrove::update {

struct Options {
  std::optional<std::string> auto_{};  // `--auto on|off`: only sets the switch
  bool install = false;
  bool daily = false;
  bool json = false;
  // Forgets every copy of the record of verified documents, so a damaged one stops refusing.
  bool reset_floor = false;
};

// Prints the report (text or pretty JSON) and returns 0, or prints the failure and returns 1.
// `now` is the clock in Unix seconds.
int run(const Options& options, const std::function<std::int64_t()>& now, std::ostream& out,
        std::ostream& err);
// The same on the system clock and the standard streams.
int run(const Options& options);

}  // namespace kestrove::update
