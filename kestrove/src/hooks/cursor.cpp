/*
 * Turns one Cursor payload into a single action, has hook::judge decide it and prints the verdict
 * as one JSON line. Control runs from run to read_request, which settles event, session and
 * folder, then to map_payload, which builds the action and may fix a verdict beside it. The action
 * travels on even with a fixed verdict, because it is what judge resolves and audits. Errors pass
 * up as text and end in exit status 2 with no answer printed.
 */
#include "hooks/cursor.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "hooks/hook.hpp"
#include "hooks/shell_action.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/secrets/secrets.hpp"

namespace kestrove::cursor {

namespace action = kestrove_core::model::action;
namespace fs = std::filesystem;
using kestrove_core::model::action::Action;
using kestrove_core::model::context::AgentContext;
using kestrove_core::model::context::AgentKind;

namespace {

// Goes to standard error so that standard output stays free for the JSON answer.
int fail(const std::string& text) {
  std::fprintf(stderr, "error: %s\n", text.c_str());
  return 2;
}

// A set `fixed` keeps the policy out of it: hook::judge takes that decision as its verdict, though
// the stop flag can still replace it.
struct Mapped {
  action::ActionKind kind;
  std::optional<Decision> fixed;
};

tl::expected<Mapped, std::string> map_payload(const Json& payload, CursorEvent event,
                                              const std::string& cwd, bool autonomous) {
  switch (event) {
    case CursorEvent::BeforeShellExecution: {
      auto command = required_string(payload, "command");
      if (!command) return tl::unexpected(command.error());
      return Mapped{hook::shell_action(*command, cwd), std::nullopt};
    }
    case CursorEvent::BeforeMCPExecution: {
      auto tool = required_string(payload, "tool_name");
      if (!tool) return tl::unexpected(tool.error());
      // The arguments arrive as JSON text inside a string and are parsed a second time: the string
      // `{"a":1}` yields an object, while a bare object in its place is refused by
      // required_string.
      auto args_text = required_string(payload, "tool_input");
      if (!args_text) return tl::unexpected(args_text.error());
      auto args = kestrove_core::json::parse_strict(*args_text);
      if (!args) {
        return tl::unexpected("invalid Cursor hook input: tool_input is not valid JSON: " +
                              args.error().to_string());
      }
      std::optional<Decision> fixed;
      std::string server = "unknown";
      auto it = payload.find("mcp_server_name");
      bool usable = it != payload.end() && it->is_string() &&
                    it->get_ref<const std::string&>().find_first_not_of(" \t\n\r\f\v") != std::string::npos;
      if (usable) {
        server = it->get<std::string>();
      } else {
        // An absent, blank or non-text name fixes the verdict but not an error: the call goes on
        // under the server name `unknown`, so there is still an action to audit.
        fixed = forced_decision(
            "hook.cursor_missing_mcp_server", "Cursor MCP call has no valid server name",
            "Tessiva Kestrove cannot identify the Cursor MCP server. Do not retry; ask the user "
            "to review the MCP configuration.",
            autonomous);
      }
      return Mapped{action::McpToolCall{server, *tool, std::move(*args)}, fixed};
    }
    case CursorEvent::BeforeReadFile: {
      auto path = required_string(payload, "file_path");
      if (!path) return tl::unexpected(path.error());
      auto content = optional_string(payload, "content");
      if (!content) return tl::unexpected(content.error());
      std::optional<Decision> fixed;
      // The check runs on the text sent, not on the file, and is skipped when `content` is absent
      // or null. A finding only fixes the verdict; the content itself does not enter the action.
      if (*content && !kestrove_core::secrets::detect(**content).empty()) {
        fixed = forced_decision(
            "hook.cursor_secret_content", "The requested file contains secret-looking content",
            "Tessiva Kestrove detected secret-looking file content. Do not retry or expose the "
            "content; ask the user how to proceed.",
            autonomous);
      }
      return Mapped{action::FileRead{*path}, fixed};
    }
  }
  return tl::unexpected(std::string("invalid Cursor hook input: unknown event"));
}

}  // namespace

// The order matters: the folder rule depends on the chosen event, and the context needs session
// and folder before an action can be built.
tl::expected<hook::Request, std::string> read_request(std::optional<CursorEvent> event,
                                                      bool autonomous, std::string_view input) {
  auto payload = read_payload(input);
  if (!payload) return tl::unexpected(payload.error());
  auto chosen = choose_event(*payload, event);
  if (!chosen) return tl::unexpected(chosen.error());
  auto sess = session(*payload);
  if (!sess) return tl::unexpected(sess.error());
  auto folder = payload_folder(*payload, chosen->event);
  if (!folder) return tl::unexpected(folder.error());
  std::string cwd;
  if (*folder) {
    cwd = hook::working_folder(**folder);
  } else {
    std::error_code ec;
    fs::path here = fs::current_path(ec);
    if (ec) return tl::unexpected("cannot determine Cursor hook working directory: " + ec.message());
    cwd = here.string();
  }
  AgentContext ctx{AgentKind::Cursor, *sess, cwd, autonomous};
  auto mapped = map_payload(*payload, chosen->event, cwd, autonomous);
  if (!mapped) return tl::unexpected(mapped.error());
  // Comes after the mapping, so a conflict replaces a verdict fixed there. A mapping error still
  // wins: `{"command":"ls"}` under the flag beforeReadFile fails for want of file_path before this
  // point.
  if (chosen->conflict) {
    mapped->fixed = forced_decision(
        "hook.cursor_event_conflict", "Cursor hook event metadata conflicts with its payload shape",
        "Tessiva Kestrove detected conflicting Cursor hook event metadata. Do not retry; ask the "
        "user to check the hook configuration.",
        autonomous);
  }
  hook::Request request;
  request.actions.push_back(Action{ctx, std::move(mapped->kind)});
  request.fixed = std::move(mapped->fixed);
  return request;
}

int run(std::optional<CursorEvent> event, bool autonomous, std::string_view input) {
  // The environment can only switch autonomous mode on; a true passed in is not undone by it.
  if (!autonomous) autonomous = hook::autonomous_from_env();
  auto request = read_request(event, autonomous, input);
  if (!request) return fail(request.error());
  auto decision = hook::judge(request->actions, std::move(request->fixed));
  if (!decision) return fail(decision.error());
  Json out = Json::object();
  out["permission"] = std::string(kestrove_core::model::decision::name(decision->outcome));
  out["user_message"] = decision->reason_user;
  out["agent_message"] = decision->reason_agent;
  // Indent -1 keeps the JSON on one line, and `replace` puts U+FFFD for invalid UTF-8, where the
  // default handler would throw and no answer would be printed.
  std::string line = out.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return 0;
}

int run(std::optional<CursorEvent> event, bool autonomous) {
  auto input = hook::read_all_stdin();
  if (!input) return fail("invalid Cursor hook input: " + input.error());
  return run(event, autonomous, *input);
}

}  // namespace kestrove::cursor
