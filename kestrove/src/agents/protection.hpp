#pragma once
// Whether each AI app is protected on this computer, as every status command says it: an app
// is protected when it is installed and its hook or MCP connection is in place. The rows are
// worked out in connect/ (which sees the hooks and the person's choices); this record and its
// wording sit here so the commands below connect/ print them the same way.

#include <functional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace kestrove::agents {

struct AppProtection {
  std::string id;    // the catalogue id ("claude-code", "cursor" …), or "mcp" for the MCP tools
  std::string name;  // the display name
  bool installed = false;     // found on this computer
  bool connected = false;     // its hook or MCP connection is in place
  bool disconnected = false;  // the person disconnected it (and it is not connected again)
  bool switched_on = true;    // its switch in the person's list (`protect set`)
  bool operator==(const AppProtection&) const = default;
};

// Which apps of a home are protected, or why that cannot be told: how the commands below
// connect/ are handed the reading.
using ProtectionReader =
    std::function<tl::expected<std::vector<AppProtection>, std::string>(const std::string& home)>;

bool is_protected(const AppProtection& app);

// "protected", "not installed", "disconnected" (by the person) or "not connected".
std::string_view state_word(const AppProtection& app);

// The reading in a few sentences without final full stops: the protected apps by name, the
// installed ones that are not (with why), and how many known apps are not installed.
std::vector<std::string> protection_sentences(const std::vector<AppProtection>& apps);

// The sentences one a line, each ended with a full stop.
std::string protection_text(const std::vector<AppProtection>& apps);

}  // namespace kestrove::agents
