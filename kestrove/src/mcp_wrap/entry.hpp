#pragma once
// The rule that decides what happens to one MCP server entry, shared by the JSON and TOML
// client formats, and the wrapped command line `kestrove mcp-proxy --name <server> -- <cmd>…`.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrove::mcp_wrap {

// "mcp-proxy", "--name", name, "--", command, args…
std::vector<std::string> proxy_argv(std::string_view name, std::string_view command,
                                    const std::vector<std::string>& args);

// The inner command and arguments of a wrapped argument list; none for any other list.
std::optional<std::pair<std::string, std::vector<std::string>>> split_proxy_argv(
    const std::vector<std::string>& args);

// Whether an entry runs the proxy: its command is a program named "kestrove" (or
// "kestrove.exe"), or is the running program itself (`exe`, whatever it is named), and its
// arguments have the wrapped form.
bool is_wrapped_proxy(std::string_view command, const std::vector<std::string>& args,
                      std::string_view exe);

// Wrapped by this program at this path, under this server name.
bool wrapped_proxy_is_current(std::string_view command, const std::vector<std::string>& args,
                              std::string_view name, std::string_view exe);

// Whether an entry is a remote (HTTP or SSE) server.
bool is_http_or_sse(const std::optional<std::string>& type, bool has_url, bool has_command);

// The new command and arguments of a stdio entry, or none when the entry stays as it is.
struct Rewrite {
  std::string command;
  std::vector<std::string> args;
};
std::optional<Rewrite> rewrite_entry(std::string_view name, const std::string& command,
                                     const std::vector<std::string>& args, std::string_view exe,
                                     bool unwrap);

}  // namespace kestrove::mcp_wrap
