#pragma once
// Readers of the process tools' output (ps and lsof), where a system has no process file
// system to read instead. Pure functions over the captured text: lines end at line feeds (a
// carriage return before one is dropped), white space is Unicode white space, and every line
// that does not fit is skipped.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrove::recorder {

// A decimal unsigned 32-bit number: an optional leading "+", then digits only, no overflow.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// The lines of a tool's output.
std::vector<std::string_view> output_lines(std::string_view text);

// One line of `ps -A -o pid=,ppid=,pgid=,comm=`.
struct PsLine {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::uint32_t pgid = 0;
  std::string exe;  // the words after the three numbers joined by single spaces
  bool operator==(const PsLine&) const = default;
};
std::vector<PsLine> parse_ps_ids(std::string_view output);

// `ps -A -o pid=,args=`: process id to its argument text (trimmed); a later line for the same
// id replaces an earlier one.
std::map<std::uint32_t, std::string> parse_ps_args(std::string_view output);

// `lsof -a -d cwd -Fpn -p ...`: process id to working folder. A "p" line names the current
// process (0 when its number does not read), an "n" line gives its folder; other lines are
// ignored.
std::map<std::uint32_t, std::string> parse_lsof_cwds(std::string_view output);

}  // namespace kestrove::recorder
