/*
 * Cuts captured ps and lsof text into lines and turns them into rows or tables keyed by process
 * id. The three parsers work on views from `output_lines` and copy what they keep into strings.
 * Their results therefore outlive the captured text, while the views from `output_lines` do not.
 */
#include "recorder/tool_lines.hpp"

#include "common/numbers.hpp"
#include "kestrove_core/text/trim.hpp"

namespace kestrove::recorder {

namespace text = kestrove_core::text;

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  auto value = parse_u64(s);
  // The range check comes before the cast: 4294967296 is refused instead of wrapping to 0.
  if (!value || *value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// Blank lines stay as empty views, but a final line feed adds none: "a\r\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string_view> output_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  while (!s.empty()) {
    std::size_t end = s.find('\n');
    std::string_view line = s.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    s.remove_prefix(end == std::string_view::npos ? s.size() : end + 1);
  }
  return lines;
}

std::vector<PsLine> parse_ps_ids(std::string_view output) {
  std::vector<PsLine> rows;
  for (std::string_view line : output_lines(output)) {
    auto words = text::split_white_space(line);
    // Three numbers with no command still make a row, with `exe` empty.
    if (words.size() < 3) continue;
    auto pid = parse_u32(words[0]);
    auto ppid = parse_u32(words[1]);
    auto pgid = parse_u32(words[2]);
    if (!pid || !ppid || !pgid) continue;
    PsLine row{*pid, *ppid, *pgid, {}};
    for (std::size_t i = 3; i < words.size(); ++i) {
      if (i > 3) row.exe += ' ';
      row.exe += words[i];
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::map<std::uint32_t, std::string> parse_ps_args(std::string_view output) {
  std::map<std::uint32_t, std::string> table;
  for (std::string_view line : output_lines(output)) {
    auto words = text::split_white_space(line);
    if (words.empty()) continue;
    std::string_view number = words[0];
    // Measured by pointer, so the word must be a view into `line`: for "  42 sh -c" it is 2 + 2 =
    // 4. Spacing inside the arguments survives.
    std::size_t after = static_cast<std::size_t>(number.data() - line.data()) + number.size();
    if (after == line.size()) continue;  // no white space after the number
    auto pid = parse_u32(number);
    if (!pid) continue;
    table[*pid] = std::string(text::trim(line.substr(after)));
  }
  return table;
}

std::map<std::uint32_t, std::string> parse_lsof_cwds(std::string_view output) {
  std::map<std::uint32_t, std::string> table;
  std::uint32_t current = 0;
  for (std::string_view line : output_lines(output)) {
    if (line.empty()) continue;
    if (line.front() == 'p') {
      // Falling back to 0 keeps the folders that follow from being filed under the previous
      // process.
      current = parse_u32(line.substr(1)).value_or(0);
    } else if (line.front() == 'n') {
      table[current] = std::string(line.substr(1));
    }
  }
  return table;
}

}  // namespace kestrove::recorder
