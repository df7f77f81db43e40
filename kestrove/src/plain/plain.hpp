#pragma once
// Short English for people: the name of an AI app, what an action did, why an event is worth
// a look, and one sentence per activity event. Pure functions over text; none fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrove::plain {

// The display name of an agent ("claude" is "Claude Code"); other names come back unchanged.
std::string app_name(std::string_view agent);

// The verb phrase of a built-in rule ("read a secrets file (.env)"), or none.
std::optional<std::string> rule_phrase(std::string_view rule_id);

// The last component of a trimmed path, or the trimmed text when it ends in no name.
std::string file_name(std::string_view path);

// What an action summary ("read /x", "mcp s.tool", a shell command) did, as a past-tense
// phrase without a subject or final full stop.
std::string describe(std::string_view summary);

// The explanation of an event's reason label, or none when the label needs none.
std::optional<std::string> why(std::string_view label);

// An agent action that is no command: a network request (its address and host, either may be
// empty) or a tool call of an MCP server. It is told as what it reached, never as a command.
struct Request {
  bool mcp = false;
  std::string url;
  std::string host;
  std::string server;
  std::string tool;
};

// What a request did: "fetched /docs from example.com", "used the search tool of the github
// server"; with `past` false the form that follows "wanted to" ("fetch /docs from …").
std::string describe(const Request& request, bool past);

// The host a request reached: its `host`, else the host part of its address; empty when neither
// names one.
std::string request_host(const Request& request);

// One activity event as the timeline shows it.
struct Event {
  std::string_view kind{};      // "ran", "changed", or another kind
  std::string_view decision{};  // "allow", "ask", "deny"
  std::optional<std::string_view> rule{};
  std::string_view summary{};
  std::optional<std::string_view> approver{};
  std::uint64_t added = 0;
  std::uint64_t modified = 0;
  std::uint64_t deleted = 0;
  bool uncertain = false;
  std::optional<float> probability{};  // 0 to 1
  std::optional<Request> request{};    // set for a network request or an MCP tool call
  bool nothing_changed = false;        // allowed, but every file it would change is still as it was
};

// The event as one sentence ending with a full stop, with the session's agent as subject.
std::string sentence(std::string_view agent, const Event& event);

}  // namespace kestrove::plain
