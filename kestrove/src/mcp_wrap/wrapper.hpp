#pragma once
// Rewrites the MCP client configuration files of the supported apps so that each local
// (stdio) server starts through `kestrove mcp-proxy`, and puts them back.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "common/install_error.hpp"

namespace kestrove::mcp_wrap {

using Error = kestrove::install::Error;

class McpLocations {
 public:
  virtual ~McpLocations() = default;
  virtual const std::string& home() const = 0;
  virtual const std::string& project() const = 0;
  virtual std::string xdg_config_home() const = 0;
  virtual std::string claude_desktop_config() const = 0;
};

class EnvMcpLocations : public McpLocations {
 public:
  EnvMcpLocations(std::string home, std::string project, std::optional<std::string> xdg)
      : home_(std::move(home)), project_(std::move(project)), xdg_config_home_(std::move(xdg)) {}
  const std::string& home() const override { return home_; }
  const std::string& project() const override { return project_; }
  std::string xdg_config_home() const override;
  std::string claude_desktop_config() const override;

 private:
  std::string home_;
  std::string project_;
  std::optional<std::string> xdg_config_home_;
};

// What a format returns for one file.
struct EditResult {
  std::string text;  // the new contents when `changed`, else a copy of the input
  std::vector<std::string> wrapped;
  std::vector<std::string> unwrapped;
  std::vector<std::string> skipped;
  bool changed = false;
};

class McpConfigFormat {
 public:
  virtual ~McpConfigFormat() = default;
  virtual std::string_view label() const = 0;
  virtual std::vector<std::string> config_paths(const McpLocations& locations) const = 0;
  virtual tl::expected<EditResult, Error> wrap(std::string_view text,
                                               const std::string& exe) const = 0;
  virtual tl::expected<EditResult, Error> unwrap(std::string_view text,
                                                 const std::string& exe) const = 0;
};

struct FileOutcome {
  std::string path;
  std::vector<std::string> wrapped;
  std::vector<std::string> unwrapped;
  std::vector<std::string> skipped;
  std::optional<std::string> diff;  // present exactly when `changed`
  std::string_view label;
  bool changed = false;
};

struct McpWrapper {
  EnvMcpLocations locations;
  std::string exe;  // canonical path of the running program
  std::vector<std::unique_ptr<McpConfigFormat>> formats;

  // Reads HOME, the working folder, XDG_CONFIG_HOME and the running program's path.
  static tl::expected<McpWrapper, Error> from_env();
  // The wrapper over the given places, with every client format.
  static McpWrapper with(EnvMcpLocations locations, std::string exe);

  // Wraps (or unwraps) every known client file that exists; one outcome per visited file.
  // The first error ends the run; files already written keep their new contents.
  tl::expected<std::vector<FileOutcome>, Error> edit_all(bool unwrap, bool dry_run) const;
};

// Every configured local server that does not start through the proxy, as "<name> (<file>)",
// from a dry run of the wrap.
tl::expected<std::vector<std::string>, Error> unproxied_servers(const McpWrapper& wrapper);

std::string wrap_report(const std::vector<FileOutcome>& outcomes, bool dry_run);
std::string unwrap_report(const std::vector<FileOutcome>& outcomes, bool dry_run);
void print_wrap_report(const std::vector<FileOutcome>& outcomes, bool dry_run);
void print_unwrap_report(const std::vector<FileOutcome>& outcomes, bool dry_run);

}  // namespace kestrove::mcp_wrap
