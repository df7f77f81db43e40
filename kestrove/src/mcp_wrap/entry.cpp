#include "mcp_wrap/entry.hpp"

#include <algorithm>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/text/utf8.hpp"

namespace kestrove::mcp_wrap {

std::vector<std::string> proxy_argv(std::string_view name, std::string_view command,
                                    const std::vector<std::string>& args) {
  std::vector<std::string> out = {"mcp-proxy", "--name", std::string(name), "--",
                                  std::string(command)};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

std::optional<std::pair<std::string, std::vector<std::string>>> split_proxy_argv(
    const std::vector<std::string>& args) {
  if (args.size() < 5 || args[0] != "mcp-proxy" || args[1] != "--name" || args[3] != "--") {
    return std::nullopt;
  }
  return std::make_pair(args[4], std::vector<std::string>(args.begin() + 5, args.end()));
}

bool is_wrapped_proxy(std::string_view command, const std::vector<std::string>& args,
                      std::string_view exe) {
  if (!split_proxy_argv(args)) return false;
  if (!exe.empty() && command == exe) return true;
  auto name = kestrove_core::paths::file_name(command);
  return name && kestrove_core::text::is_utf8(*name) &&
         (*name == "kestrove" || *name == "kestrove.exe");
}

bool wrapped_proxy_is_current(std::string_view command, const std::vector<std::string>& args,
                              std::string_view name, std::string_view exe) {
  return split_proxy_argv(args) && command == exe && args[2] == name;
}

bool is_http_or_sse(const std::optional<std::string>& type, bool has_url, bool has_command) {
  if (type) {
    std::string lower = *type;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); });
    if (lower == "sse" || lower == "http" || lower == "streamablehttp" ||
        lower == "streamable-http" || lower == "streamable_http") {
      return true;
    }
    if (lower == "stdio") return false;
  }
  return has_url && !has_command;
}

std::optional<Rewrite> rewrite_entry(std::string_view name, const std::string& command,
                                     const std::vector<std::string>& args, std::string_view exe,
                                     bool unwrap) {
  bool wrapped = is_wrapped_proxy(command, args, exe);
  if (unwrap) {
    if (!wrapped) return std::nullopt;
    auto inner = split_proxy_argv(args);
    return Rewrite{std::move(inner->first), std::move(inner->second)};
  }
  if (wrapped && wrapped_proxy_is_current(command, args, name, exe)) return std::nullopt;
  // A wrapper never wraps a wrapper: an outdated one is rebuilt around its inner command.
  Rewrite inner{command, args};
  if (wrapped) {
    auto split = split_proxy_argv(args);
    inner = Rewrite{std::move(split->first), std::move(split->second)};
  }
  return Rewrite{std::string(exe), proxy_argv(name, inner.command, inner.args)};
}

}  // namespace kestrove::mcp_wrap
