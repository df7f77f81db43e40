#pragma once
// The JSON client files of Claude Desktop, Claude Code and Cursor: servers are the members of
// the top-level object `mcpServers`. Edits splice new `command` and `args` values into the
// file's own bytes, so member order, spacing and number texts of everything else stay.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mcp_wrap/wrapper.hpp"

namespace kestrove::mcp_wrap {

namespace json {
tl::expected<EditResult, Error> edit_json(std::string_view text, const std::string& exe,
                                          bool unwrap);
}  // namespace json

class JsonMcpServersFormat : public McpConfigFormat {
 public:
  using PathRule = std::vector<std::string> (*)(const McpLocations&);
  JsonMcpServersFormat(std::string_view label, PathRule paths) : label_(label), paths_(paths) {}

  static std::unique_ptr<McpConfigFormat> claude_desktop();
  static std::unique_ptr<McpConfigFormat> claude_code();
  static std::unique_ptr<McpConfigFormat> cursor();

  std::string_view label() const override { return label_; }
  std::vector<std::string> config_paths(const McpLocations& locations) const override {
    return paths_(locations);
  }
  tl::expected<EditResult, Error> wrap(std::string_view text,
                                       const std::string& exe) const override {
    return json::edit_json(text, exe, false);
  }
  tl::expected<EditResult, Error> unwrap(std::string_view text,
                                         const std::string& exe) const override {
    return json::edit_json(text, exe, true);
  }

 private:
  std::string_view label_;
  PathRule paths_;
};

}  // namespace kestrove::mcp_wrap
