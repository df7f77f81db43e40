#pragma once
// The check page: try a command, a file read or an AI tool call against the current policy
// by running `kestrove check --json` and reading the decision it prints.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "KestroveProtocol/Decision.hpp"
#include "KestroveProtocol/Host.hpp"
#include "KestroveProtocol/RawText.hpp"

namespace KestroveProtocol {

enum class CheckKind { shell, read, mcp };

template <>
struct RawTextTable<CheckKind> {
  static constexpr std::string_view typeName = "CheckKind";
  static constexpr std::array<std::string_view, 3> names = {"shell", "read", "mcp"};
};

// "Command", "Read a file", "AI tool".
std::string_view title(CheckKind kind);

struct CheckOutcome {
  std::optional<Decision> decision;
  int exitCode = 0;  // 0 when the program did not run
  std::optional<std::string> error;

  // Exactly one of decision and error is set. Only the inputs of `kind` are used; they are
  // trimmed at both ends and passed as single arguments.
  static CheckOutcome run(const Host& host, CheckKind kind, std::string_view shell,
                          std::string_view read, std::string_view server, std::string_view tool,
                          std::string_view json);
  bool operator==(const CheckOutcome&) const = default;
};

}  // namespace KestroveProtocol
