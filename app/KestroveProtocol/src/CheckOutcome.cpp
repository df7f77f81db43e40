/*
 * Runs one "check --json" through the command line program and turns whatever happens into a
 * CheckOutcome. Input is trimmed and checked first, so a missing field gives a prompt and starts
 * no process. After that the result holds either a decoded decision or a text to show, never both.
 */
#include "KestroveProtocol/CheckOutcome.hpp"

#include <vector>

#include "KestroveProtocol/KestroveCli.hpp"
#include "KestroveProtocol/ProtocolJSON.hpp"
#include "kestrove_core/text/trim.hpp"

namespace KestroveProtocol {

std::string_view title(CheckKind kind) {
  switch (kind) {
    case CheckKind::shell:
      return "Command";
    case CheckKind::read:
      return "Read a file";
    case CheckKind::mcp:
      return "AI tool";
  }
  return "";
}

CheckOutcome CheckOutcome::run(const Host& host, CheckKind kind, std::string_view shell,
                               std::string_view read, std::string_view server,
                               std::string_view tool, std::string_view json) {
  // A prompt carries exit code 0 although nothing ran, so the code alone does not mean that a
  // check passed.
  auto prompt = [](const char* text) { return CheckOutcome{std::nullopt, 0, std::string(text)}; };
  using kestrove_core::text::trim;
  std::vector<std::string> args = {"check", "--json"};
  switch (kind) {
    case CheckKind::shell: {
      auto command = trim(shell);
      if (command.empty()) return prompt("Type a command to test.");
      args.insert(args.end(), {"--shell", std::string(command)});
      break;
    }
    case CheckKind::read: {
      auto path = trim(read);
      if (path.empty()) return prompt("Type a file path to test.");
      args.insert(args.end(), {"--read", std::string(path)});
      break;
    }
    case CheckKind::mcp: {
      auto s = trim(server), t = trim(tool), j = trim(json);
      if (s.empty() || t.empty() || j.empty())
        return prompt("Type the tool name and details to test.");
      args.insert(args.end(), {"--mcp", std::string(s), std::string(t), std::string(j)});
      break;
    }
  }
  auto ran = KestroveCli::run(host, args);
  if (!ran) return CheckOutcome{std::nullopt, 0, ran.error().description()};
  // The exit code is not consulted, because a real decision can come with a nonzero one. Only
  // output that does not decode falls through to the text below.
  if (auto decision = ProtocolJSON::decode<Decision>(ran->stdoutText)) {
    return CheckOutcome{std::move(*decision), ran->exitCode, std::nullopt};
  }
  std::string text = ran->combined();
  if (text.empty()) text = "No decision was returned.";
  return CheckOutcome{std::nullopt, ran->exitCode, std::move(text)};
}

}  // namespace KestroveProtocol
