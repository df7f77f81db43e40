#pragma once
// The Codex client file `~/.codex/config.toml`: servers are the sub-tables of `mcp_servers`
// (a header table, an implicit one, dotted keys or an inline table). Edits replace only the
// `command` and `args` values of the servers they change, adding `args` after an entry's last
// key when it has none; comments, spacing, order and quoting of everything else stay.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mcp_wrap/wrapper.hpp"

namespace kestrove::mcp_wrap {

namespace toml {

tl::expected<EditResult, Error> edit_toml(std::string_view text, const std::string& exe,
                                          bool unwrap);

// The start of the message of an edit the layout-keeping writer refused to make because it
// could not place it with certainty (the file is then left as it is).
inline constexpr std::string_view kLayoutRefusal = "cannot keep the layout of the Codex config: ";

}  // namespace toml

class TomlMcpServersFormat : public McpConfigFormat {
 public:
  std::string_view label() const override { return "Codex"; }
  std::vector<std::string> config_paths(const McpLocations& locations) const override;
  tl::expected<EditResult, Error> wrap(std::string_view text,
                                       const std::string& exe) const override {
    return toml::edit_toml(text, exe, false);
  }
  tl::expected<EditResult, Error> unwrap(std::string_view text,
                                         const std::string& exe) const override {
    return toml::edit_toml(text, exe, true);
  }
};

}  // namespace kestrove::mcp_wrap
