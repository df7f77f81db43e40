#include "tracker/status.hpp"

#include <algorithm>
#include <string>

#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "recorder/folders.hpp"

namespace kestrove::tracker {

std::vector<kestrove::recorder::Observed> read_activity(std::string_view home, std::size_t n) {
  std::vector<kestrove::recorder::Observed> out;
  auto text = kestrove_core::paths::read_regular_file(
      kestrove::recorder::state_folder(std::string(home)) + "/activity.jsonl");
  if (!text || !kestrove_core::text::is_utf8(*text)) return out;
  // Only the newest `n` are wanted, so the lines are read from the end: a full log is tens of
  // megabytes, and its callers look again every few seconds.
  std::string_view rest = *text;
  while (out.size() < n && !rest.empty()) {
    std::string_view body = rest;
    if (body.back() == '\n') body.remove_suffix(1);  // the line feed that ends the last line
    std::size_t cut = body.rfind('\n');
    std::size_t start = cut == std::string_view::npos ? 0 : cut + 1;
    std::string_view line = body.substr(start);
    rest = body.substr(0, start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto record = kestrove::recorder::parse_line(line)) out.push_back(std::move(*record));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace kestrove::tracker
