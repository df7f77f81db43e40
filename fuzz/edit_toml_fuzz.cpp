// Editing the Codex TOML file: never crashes; never refuses a file the parser accepts for want
// of understanding its layout; a wrap is idempotent; unwrapping a wrap gives the same document
// back (an entry without arguments keeps an empty array); and the lines outside the edited
// `command` and `args` values (the parser's own account of where they are) stay byte for byte.
#include <toml++/toml.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "mcp_wrap/toml_format.hpp"

using kestrove::mcp_wrap::toml::edit_toml;
using kestrove::mcp_wrap::toml::kLayoutRefusal;

namespace {

void add_lines(std::set<std::uint32_t>& lines, const toml::source_region& region) {
  for (auto line = region.begin.line; line <= region.end.line; ++line) lines.insert(line);
}

// The lines of an entry's edited values; for an entry inside an inline table that had no
// `args`, the whole inline table, since the new pair joins its line.
std::set<std::uint32_t> edited_lines(const toml::table& root, const std::vector<std::string>& keys,
                                     const toml::table& before) {
  std::set<std::uint32_t> lines;
  const toml::table& servers = *root["mcp_servers"].as_table();
  for (const std::string& key : keys) {
    const toml::table& entry = *servers[key].as_table();
    add_lines(lines, entry["command"].node()->source());
    if (const toml::node* args = entry.get("args")) add_lines(lines, args->source());
    for (const auto& [k, v] : entry) {
      if (k.str() == "args") add_lines(lines, k.source());
    }
    if (!before["mcp_servers"][key]["args"]) {
      const toml::table* servers_node = root["mcp_servers"].as_table();
      if (servers_node->is_inline()) add_lines(lines, servers_node->source());
      if (entry.is_inline()) add_lines(lines, entry.source());
    }
  }
  return lines;
}

std::vector<std::string> lines_except(std::string_view text, const std::set<std::uint32_t>& skip) {
  std::vector<std::string> out;
  std::uint32_t number = 1;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
    if (!skip.contains(number)) out.emplace_back(line);
    if (end == std::string_view::npos) break;
    pos = end + 1;
    ++number;
  }
  return out;
}

std::string as_json(const toml::table& table) {
  std::ostringstream out;
  out << toml::json_formatter{table};
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string exe = "/opt/kestrove";
  auto wrapped = edit_toml(text, exe, false);
  if (!wrapped) {
    if (wrapped.error().full().starts_with(kLayoutRefusal)) __builtin_trap();
    return 0;
  }
  if (!wrapped->changed) {
    if (wrapped->text != text) __builtin_trap();
    return 0;
  }
  auto again = edit_toml(wrapped->text, exe, false);
  if (!again || again->changed) __builtin_trap();

  toml::table before = toml::parse(text);
  toml::table after = toml::parse(wrapped->text);
  if (lines_except(text, edited_lines(before, wrapped->wrapped, before)) !=
      lines_except(wrapped->text, edited_lines(after, wrapped->wrapped, before))) {
    __builtin_trap();
  }

  auto original_unwrap = edit_toml(text, exe, true);
  if (!original_unwrap) __builtin_trap();
  if (original_unwrap->changed) return 0;  // already holds wrapped entries: no identity then

  auto back = edit_toml(wrapped->text, exe, true);
  if (!back || back->unwrapped != wrapped->wrapped) __builtin_trap();
  toml::table expected = before;
  for (const std::string& key : wrapped->wrapped) {
    toml::table& entry = *expected["mcp_servers"][key].as_table();
    if (!entry.contains("args")) entry.insert("args", toml::array{});
  }
  if (as_json(toml::parse(back->text)) != as_json(expected)) __builtin_trap();
  return 0;
}
