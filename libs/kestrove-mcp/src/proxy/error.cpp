/*
 * Turns a proxy failure into one sentence for a person. The kind picks the wording, and where
 * there is an underlying cause, `detail` supplies it after a colon; the missing command and the
 * two pipe cases leave `detail` out, and only the spawn case also names `program`.
 */
#include "kestrove_mcp/proxy/error.hpp"

#include <fmt/format.h>

namespace kestrove_mcp {

std::string ProxyError::message() const {
  switch (kind) {
    case Kind::MissingCommand:
      return "the MCP server command is missing";
    case Kind::WorkingDirectory:
      return "cannot determine the proxy working directory: " + detail;
    case Kind::PolicyLoad:
      return "cannot load Tessiva Kestrove policy: " + detail;
    case Kind::PolicyCompile:
      return "cannot compile Tessiva Kestrove policy: " + detail;
    case Kind::AuditInit:
      return "cannot initialize the audit log: " + detail;
    case Kind::Runtime:
      return "cannot start the async runtime: " + detail;
    case Kind::Spawn:
      return fmt::format("cannot spawn MCP server `{}`: {}", program, detail);
    case Kind::StdinUnavailable:
      return "MCP server stdin was unavailable";
    case Kind::StdoutUnavailable:
      return "MCP server stdout was unavailable";
    case Kind::Relay:
      return "MCP relay failed: " + detail;
    case Kind::Wait:
      return "cannot wait for MCP server: " + detail;
    case Kind::RelayTask:
      return "MCP relay task failed: " + detail;
  }
  // Reached only when `kind` matches no case above, so such an error still shows its detail.
  return detail;
}

}  // namespace kestrove_mcp
