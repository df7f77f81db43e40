/*
 * Converts an Action between its JSON object and the in-memory variant. Reading checks the object,
 * the context and the text under "kind", then readKind picks the keys that belong to that kind.
 * Those keys sit beside "context" and "kind" in the same object, not in a nested one. Reading
 * stops at the first failure and returns its error, so the order of the reads decides which
 * problem is reported when several keys are bad.
 */
#include "KestroveProtocol/Action.hpp"

namespace KestroveProtocol {

namespace {

// Takes the whole action object and looks only at the keys of the given tag, so a "file_read" that
// also carries a "url" still reads and the "url" is dropped.
Read<ActionKind> readKind(const Json& value, const std::string& tag) {
  if (tag == "shell") {
    auto tree = readRequired(value, "argv_tree", ArgvTree::fromJson);
    if (!tree) return tl::unexpected(tree.error());
    auto raw = readRequired(value, "raw", readString);
    if (!raw) return tl::unexpected(raw.error());
    auto cwd = readRequired(value, "cwd", readString);
    if (!cwd) return tl::unexpected(cwd.error());
    auto flags = readListOrEmpty(value, "obfuscation", readRawText<ObfuscationFlag>);
    if (!flags) return tl::unexpected(flags.error());
    return ActionKind{
        ActionKind::Shell{std::move(*tree), std::move(*raw), std::move(*cwd), std::move(*flags)}};
  }
  if (tag == "file_read" || tag == "file_write" || tag == "file_delete") {
    auto path = readRequired(value, "path", readString);
    if (!path) return tl::unexpected(path.error());
    // The tag only chooses the alternative here. file_delete is what remains after the two tests,
    // so a tag added to the outer condition needs a line of its own.
    if (tag == "file_read") return ActionKind{ActionKind::FileRead{std::move(*path)}};
    if (tag == "file_write") return ActionKind{ActionKind::FileWrite{std::move(*path)}};
    return ActionKind{ActionKind::FileDelete{std::move(*path)}};
  }
  if (tag == "network") {
    // None of the four keys is required: an object with nothing but its context and
    // "kind":"network" is a valid action.
    auto url = readOptional(value, "url", readString);
    if (!url) return tl::unexpected(url.error());
    auto host = readOptional(value, "host", readString);
    if (!host) return tl::unexpected(host.error());
    auto method = readOptional(value, "method", readString);
    if (!method) return tl::unexpected(method.error());
    auto body = readOptional(value, "body_source", BodySource::fromJson);
    if (!body) return tl::unexpected(body.error());
    return ActionKind{ActionKind::Network{std::move(*url), std::move(*host), std::move(*method),
                                          std::move(*body)}};
  }
  if (tag == "mcp_tool_call") {
    auto server = readRequired(value, "server", readString);
    if (!server) return tl::unexpected(server.error());
    auto tool = readRequired(value, "tool", readString);
    if (!tool) return tl::unexpected(tool.error());
    // Any JSON value is a valid argument set, null included, but the key must be there.
    const Json* args = member(value, "args_json");
    if (!args) return tl::unexpected(DecodingError::keyNotFound("args_json"));
    auto argsJson = JSONValue::fromJson(*args);
    // This value does not go through readRequired, so the key has to be put on the error's path by
    // hand.
    if (!argsJson) return tl::unexpected(std::move(argsJson.error()).within("args_json"));
    return ActionKind{
        ActionKind::McpToolCall{std::move(*server), std::move(*tool), std::move(*argsJson)}};
  }
  // The path names the key that held the bad text: "exec" gives "unknown action kind exec (at
  // kind)".
  return tl::unexpected(DecodingError::dataCorrupted("unknown action kind " + tag).within("kind"));
}

}  // namespace

Read<Action> Action::fromJson(const Json& value) {
  if (auto ok = requireObject(value, "Action"); !ok) return tl::unexpected(ok.error());
  auto context = readRequired(value, "context", AgentContext::fromJson);
  if (!context) return tl::unexpected(context.error());
  auto tag = readRequired(value, "kind", readString);
  if (!tag) return tl::unexpected(tag.error());
  // Errors pass through without a path prefix, because readKind's keys are on the same level as
  // "kind".
  auto kind = readKind(value, *tag);
  if (!kind) return tl::unexpected(kind.error());
  return Action{std::move(*context), std::move(*kind)};
}

// The one error return is in the shell branch, where the argv tree may be too deep to write. The
// branches must write the same keys that readKind reads for that kind.
tl::expected<Json, EncodingError> Action::toJson() const {
  Json j = Json::object();
  j["context"] = context.toJson();
  j["kind"] = std::string(kind.name());
  if (const auto* s = std::get_if<ActionKind::Shell>(&kind.value)) {
    auto tree = s->argvTree.toJson();
    if (!tree) return tl::unexpected(std::move(tree.error()));
    j["argv_tree"] = std::move(*tree);
    j["raw"] = s->raw;
    j["cwd"] = s->cwd;
    if (!s->obfuscation.empty()) {
      Json flags = Json::array();
      for (auto f : s->obfuscation) flags.push_back(std::string(rawValue(f)));
      j["obfuscation"] = std::move(flags);
    }
  } else if (const auto* r = std::get_if<ActionKind::FileRead>(&kind.value)) {
    j["path"] = r->path;
  } else if (const auto* w = std::get_if<ActionKind::FileWrite>(&kind.value)) {
    j["path"] = w->path;
  } else if (const auto* d = std::get_if<ActionKind::FileDelete>(&kind.value)) {
    j["path"] = d->path;
  } else if (const auto* n = std::get_if<ActionKind::Network>(&kind.value)) {
    // An unset field leaves its key out instead of writing null.
    if (n->url) j["url"] = *n->url;
    if (n->host) j["host"] = *n->host;
    if (n->method) j["method"] = *n->method;
    if (n->bodySource) j["body_source"] = n->bodySource->toJson();
  } else {
    // std::get throws when the variant holds something else, so a new kind needs its own branch
    // before this last one.
    const auto& m = std::get<ActionKind::McpToolCall>(kind.value);
    j["server"] = m.server;
    j["tool"] = m.tool;
    j["args_json"] = m.argsJson.toJson();
  }
  return j;
}

}  // namespace KestroveProtocol
