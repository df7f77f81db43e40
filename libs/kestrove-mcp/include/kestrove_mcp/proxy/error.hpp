#pragma once
// Every way a proxy run can fail; `message()` is the text the entry point prints after
// "error: ".

#include <string>

namespace kestrove_mcp {

struct ProxyError {
  enum class Kind {
    MissingCommand,
    WorkingDirectory,
    PolicyLoad,
    PolicyCompile,
    AuditInit,
    Runtime,
    Spawn,
    StdinUnavailable,
    StdoutUnavailable,
    Relay,
    Wait,
    RelayTask,
  };
  Kind kind = Kind::Relay;
  std::string program;  // Spawn: the server's program as given
  std::string detail;   // the carried error's display text

  std::string message() const;
};

}  // namespace kestrove_mcp
