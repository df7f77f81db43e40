#include "mcp_wrap/wrapper.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "common/careful_write.hpp"
#include "common/program.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "mcp_wrap/diff.hpp"
#include "mcp_wrap/json_format.hpp"
#include "mcp_wrap/toml_format.hpp"

namespace kestrove::mcp_wrap {
namespace {

using kestrove_core::paths::display;
using kestrove_core::paths::join;

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

Error system_error(std::string message, int err) { return Error::system(std::move(message), err); }

// Whole file, or none when it does not exist. FIFOs and devices in a config's place are
// refused without blocking.
tl::expected<std::optional<std::string>, Error> read_config(const std::string& path) {
  auto bytes = kestrove_core::paths::read_regular_file(path);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error() == std::errc::no_such_file_or_directory) return std::nullopt;
  return tl::unexpected(Error{{"cannot read " + display(path), bytes.error().message()}});
}

}  // namespace

std::string EnvMcpLocations::xdg_config_home() const {
  return xdg_config_home_ ? *xdg_config_home_ : join(home_, ".config");
}

std::string EnvMcpLocations::claude_desktop_config() const {
  return join(home_, "Library/Application Support/Claude/claude_desktop_config.json");
}

McpWrapper McpWrapper::with(EnvMcpLocations locations, std::string exe) {
  McpWrapper out{std::move(locations), std::move(exe), {}};
  out.formats.push_back(JsonMcpServersFormat::claude_desktop());
  out.formats.push_back(JsonMcpServersFormat::claude_code());
  out.formats.push_back(JsonMcpServersFormat::cursor());
  out.formats.push_back(std::make_unique<TomlMcpServersFormat>());
  return out;
}

tl::expected<McpWrapper, Error> McpWrapper::from_env() {
  auto home = env("HOME");
  if (!home) return tl::unexpected(Error::text("HOME is not set"));
  std::string cwd(PATH_MAX + 1, '\0');
  if (!::getcwd(cwd.data(), cwd.size())) {
    return tl::unexpected(system_error("cannot locate the current directory", errno));
  }
  cwd.resize(std::char_traits<char>::length(cwd.c_str()));
  auto program = current_program();
  if (!program) return tl::unexpected(program.error());
  return with(EnvMcpLocations(*home, cwd, env("XDG_CONFIG_HOME")), *program);
}

tl::expected<std::vector<FileOutcome>, Error> McpWrapper::edit_all(bool unwrap,
                                                                   bool dry_run) const {
  std::vector<FileOutcome> outcomes;
  for (const auto& format : formats) {
    for (const std::string& path : format->config_paths(locations)) {
      auto read = read_config(path);
      if (!read) return tl::unexpected(read.error());
      if (!*read) continue;
      const std::string& old_bytes = **read;
      auto result = unwrap ? format->unwrap(old_bytes, exe) : format->wrap(old_bytes, exe);
      if (!result) {
        return tl::unexpected(
            result.error().context((unwrap ? "cannot unwrap " : "cannot wrap ") + display(path)));
      }
      FileOutcome outcome{path,         result->wrapped, result->unwrapped, result->skipped,
                          std::nullopt, format->label(), result->changed};
      if (result->changed) {
        std::string new_bytes = std::move(result->text);
        bool remove = false;
        if (unwrap) {
          // A file nobody touched since the wrap gets its earlier bytes back exactly. A
          // backup that still holds wrapped entries (from a wrap after an earlier wrap) is
          // passed over: restoring it would leave those servers wrapped.
          auto backup = install::latest_backup(path);
          if (!backup) return tl::unexpected(backup.error());
          if (*backup) {
            std::string candidate;
            if (!(*backup)->absent) {
              auto bytes = read_config((*backup)->path);
              std::string what = "cannot read backup " + display((*backup)->path);
              if (!bytes) {
                Error cause = bytes.error();
                cause.chain.erase(cause.chain.begin());
                if (cause.chain.empty()) return tl::unexpected(Error::text(what));
                return tl::unexpected(cause.context(what));
              }
              if (!*bytes) return tl::unexpected(Error::system(what, ENOENT));
              candidate = std::move(**bytes);
            }
            auto rewrapped = format->wrap(candidate, exe);
            if (!rewrapped) return tl::unexpected(rewrapped.error());
            auto still_wrapped = format->unwrap(candidate, exe);
            bool clean = still_wrapped && !still_wrapped->changed;
            if (clean && rewrapped->text == old_bytes) {
              remove = (*backup)->absent;
              new_bytes = std::move(candidate);
            }
          }
        }
        outcome.diff = unified_diff(path, old_bytes, remove ? std::string_view() : new_bytes);
        if (!dry_run) {
          if (!unwrap) {
            auto saved = install::write_backup(path, old_bytes);
            if (!saved) return tl::unexpected(saved.error());
          }
          if (remove) {
            if (::unlink(path.c_str()) != 0) {
              return tl::unexpected(system_error("cannot remove " + display(path), errno));
            }
          } else if (auto written = install::atomic_write(path, new_bytes); !written) {
            return tl::unexpected(written.error());
          }
        }
      }
      outcomes.push_back(std::move(outcome));
    }
  }
  return outcomes;
}

namespace {

void diffs_and_dry_run(std::string& out, const std::vector<FileOutcome>& outcomes) {
  for (const FileOutcome& o : outcomes) {
    if (o.diff) out += *o.diff + "\n";
  }
  out += "Dry-run: no files were written.\n";
}

}  // namespace

tl::expected<std::vector<std::string>, Error> unproxied_servers(const McpWrapper& wrapper) {
  auto outcomes = wrapper.edit_all(/*unwrap=*/false, /*dry_run=*/true);
  if (!outcomes) return tl::unexpected(outcomes.error());
  std::vector<std::string> out;
  for (const FileOutcome& file : *outcomes) {
    for (const std::string& name : file.wrapped) {
      out.push_back(name + " (" + kestrove_core::paths::display(file.path) + ")");
    }
  }
  return out;
}

std::string wrap_report(const std::vector<FileOutcome>& outcomes, bool dry_run) {
  if (outcomes.empty()) return "No MCP server configs found.\n";
  std::string out;
  bool any_wrapped = false, any_skipped = false;
  for (const FileOutcome& o : outcomes) {
    for (const auto& key : o.wrapped) {
      out += fmt::format("Wrapped stdio MCP server '{}' in {}\n", key, display(o.path));
    }
    for (const auto& key : o.skipped) {
      out +=
          fmt::format("Skipping HTTP/SSE MCP server '{}' in {} (post-MVP)\n", key, display(o.path));
    }
    any_wrapped |= !o.wrapped.empty();
    any_skipped |= !o.skipped.empty();
  }
  if (!any_wrapped && !any_skipped) out += "MCP configs already wrapped.\n";
  if (!any_wrapped && any_skipped) out += "No stdio MCP servers to wrap.\n";
  if (dry_run) diffs_and_dry_run(out, outcomes);
  return out;
}

std::string unwrap_report(const std::vector<FileOutcome>& outcomes, bool dry_run) {
  if (outcomes.empty()) return "No MCP server configs found.\n";
  std::string out;
  bool any = false;
  for (const FileOutcome& o : outcomes) {
    for (const auto& key : o.unwrapped) {
      out += fmt::format("Unwrapped stdio MCP server '{}' in {}\n", key, display(o.path));
    }
    any |= !o.unwrapped.empty();
  }
  if (!any) out += "No Tessiva Kestrove MCP wrappers were installed.\n";
  if (dry_run) diffs_and_dry_run(out, outcomes);
  return out;
}

void print_wrap_report(const std::vector<FileOutcome>& outcomes, bool dry_run) {
  std::fputs(wrap_report(outcomes, dry_run).c_str(), stdout);
}

void print_unwrap_report(const std::vector<FileOutcome>& outcomes, bool dry_run) {
  std::fputs(unwrap_report(outcomes, dry_run).c_str(), stdout);
}

}  // namespace kestrove::mcp_wrap
