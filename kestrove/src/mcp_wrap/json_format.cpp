#include "mcp_wrap/json_format.hpp"

#include <algorithm>
#include <functional>
#include <optional>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/components.hpp"
#include "mcp_wrap/entry.hpp"

namespace kestrove::mcp_wrap {
namespace json {
namespace {

using kestrove_core::json::Json;

// Spans of an object's members in text that the strict reader has already accepted, so
// the scanner may trust its shape.
struct Member {
  std::string key;
  std::size_t key_begin = 0;
  std::size_t value_begin = 0;
  std::size_t value_end = 0;
};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  std::size_t skip_ws(std::size_t pos) const {
    if (pos == 0 && s_.starts_with("\xEF\xBB\xBF")) pos = 3;
    while (pos < s_.size() &&
           (s_[pos] == ' ' || s_[pos] == '\t' || s_[pos] == '\n' || s_[pos] == '\r'))
      ++pos;
    return pos;
  }
  std::size_t skip_string(std::size_t pos) const {  // at the opening quote
    for (++pos; s_[pos] != '"'; ++pos) {
      if (s_[pos] == '\\') ++pos;
    }
    return pos + 1;
  }
  std::size_t skip_value(std::size_t pos) const {
    if (s_[pos] == '"') return skip_string(pos);
    if (s_[pos] == '{' || s_[pos] == '[') {
      int depth = 0;
      do {
        char c = s_[pos];
        if (c == '"') {
          pos = skip_string(pos);
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        ++pos;
      } while (depth > 0);
      return pos;
    }
    while (pos < s_.size() &&
           std::string_view(",}] \t\r\n").find(s_[pos]) == std::string_view::npos)
      ++pos;
    return pos;
  }
  // The members of the object whose "{" is at `pos`.
  std::vector<Member> members(std::size_t pos) const {
    std::vector<Member> out;
    pos = skip_ws(pos + 1);
    while (s_[pos] == '"') {
      Member m;
      m.key_begin = pos;
      std::size_t key_end = skip_string(pos);
      m.key = Json::parse(s_.substr(pos, key_end - pos)).get<std::string>();
      pos = skip_ws(skip_ws(key_end) + 1);  // past ":"
      m.value_begin = pos;
      m.value_end = skip_value(pos);
      pos = skip_ws(m.value_end);
      out.push_back(std::move(m));
      if (s_[pos] == ',') pos = skip_ws(pos + 1);
    }
    return out;
  }
  std::string_view text() const { return s_; }

 private:
  std::string_view s_;
};

const Member* find(const std::vector<Member>& members, std::string_view key) {
  for (const Member& m : members) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

// The white space that starts the line holding `pos`.
std::string line_indent(std::string_view text, std::size_t pos) {
  std::size_t start = text.rfind('\n', pos);
  start = start == std::string_view::npos ? 0 : start + 1;
  std::size_t end = start;
  while (end < pos && (text[end] == ' ' || text[end] == '\t')) ++end;
  return std::string(text.substr(start, end - start));
}

std::string string_array(const std::vector<std::string>& items, bool multiline,
                         const std::string& indent) {
  if (items.empty()) return "[]";
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += multiline ? "," : ", ";
    if (multiline) out += "\n" + indent + "  ";
    out += kestrove_core::json::to_compact(Json(items[i]));
  }
  if (multiline) out += "\n" + indent;
  return out + "]";
}

struct Splice {
  std::size_t begin, end;
  std::string text;
};

}  // namespace

namespace {

// One `mcpServers` object: the servers it names are wrapped (or unwrapped) by splices into
// the text. `locate` finds the object's "{" in the text, `prefix` goes before each server's
// name in messages and result lists.
tl::expected<void, Error> edit_servers(const Json& servers, const Scanner& scan,
                                       const std::function<std::size_t()>& locate,
                                       const std::string& prefix, const std::string& exe_text,
                                       bool unwrap, EditResult& result,
                                       std::vector<Splice>& splices) {
  const std::string_view text = scan.text();
  if (!servers.is_object()) {
    return tl::unexpected(Error::text(prefix + "mcpServers must be a JSON object"));
  }
  std::optional<std::vector<Member>> entries;  // scanned on the first edit only
  for (const auto& [key, entry] : servers.items()) {
    const std::string where = prefix + "mcpServers." + key;
    if (!entry.is_object()) return tl::unexpected(Error::text(where + " must be a JSON object"));
    auto type = entry.find("type");
    auto url = entry.find("url");
    auto command = entry.find("command");
    bool has_command = command != entry.end() && command->is_string();
    std::optional<std::string> type_text;
    if (type != entry.end() && type->is_string()) type_text = type->get<std::string>();
    const std::string name = prefix.empty() ? key : prefix + key;
    if (is_http_or_sse(type_text, url != entry.end() && url->is_string(), has_command)) {
      result.skipped.push_back(name);
      continue;
    }
    if (!has_command) continue;
    std::string label = where + ".args";
    std::vector<std::string> args;
    auto args_it = entry.find("args");
    if (args_it != entry.end() && !args_it->is_null()) {
      if (!args_it->is_array()) return tl::unexpected(Error::text(label + " must be a JSON array"));
      for (const Json& item : *args_it) {
        if (!item.is_string())
          return tl::unexpected(Error::text(label + " entries must be strings"));
        args.push_back(item.get<std::string>());
      }
    }
    auto rewrite = rewrite_entry(key, command->get<std::string>(), args, exe_text, unwrap);
    if (!rewrite) continue;
    (unwrap ? result.unwrapped : result.wrapped).push_back(name);

    if (!entries) entries = scan.members(locate());
    const Member* at = find(*entries, key);
    auto members = scan.members(at->value_begin);
    bool entry_multiline =
        text.substr(at->value_begin, members.front().key_begin - at->value_begin).find('\n') !=
        std::string_view::npos;
    const Member* command_member = find(members, "command");
    splices.push_back({command_member->value_begin, command_member->value_end,
                       kestrove_core::json::to_compact(Json(rewrite->command))});
    if (const Member* args_member = find(members, "args")) {
      std::string_view old_value =
          text.substr(args_member->value_begin, args_member->value_end - args_member->value_begin);
      bool multiline = old_value.find('\n') != std::string_view::npos ||
                       (entry_multiline && (old_value == "[]" || old_value == "null"));
      splices.push_back(
          {args_member->value_begin, args_member->value_end,
           string_array(rewrite->args, multiline, line_indent(text, args_member->key_begin))});
    } else {
      const Member& last = members.back();
      std::string indent = line_indent(text, last.key_begin);
      splices.push_back({last.value_end, last.value_end,
                         std::string(",") + (entry_multiline ? "\n" + indent : " ") +
                             "\"args\": " + string_array(rewrite->args, entry_multiline, indent)});
    }
  }
  return {};
}

}  // namespace

tl::expected<EditResult, Error> edit_json(std::string_view text, const std::string& exe,
                                          bool unwrap) {
  auto doc = kestrove_core::json::parse_strict(text);
  if (!doc) {
    return tl::unexpected(Error::text("MCP config is not valid JSON: " + doc.error().to_string()));
  }
  if (!doc->is_object()) return tl::unexpected(Error::text("MCP config must be a JSON object"));
  EditResult result;
  result.text = std::string(text);
  const std::string exe_text = kestrove_core::paths::display(exe);
  Scanner scan(text);
  std::vector<Splice> splices;
  const auto root = [&scan] { return scan.members(scan.skip_ws(0)); };
  if (auto servers = doc->find("mcpServers"); servers != doc->end()) {
    auto done = edit_servers(
        *servers, scan, [&] { return find(root(), "mcpServers")->value_begin; }, "", exe_text,
        unwrap, result, splices);
    if (!done) return tl::unexpected(done.error());
  }
  // Claude Code keeps the servers added in a project's local scope under that project, in the
  // same file: they start the same way and are wrapped the same way.
  if (auto projects = doc->find("projects"); projects != doc->end() && projects->is_object()) {
    for (const auto& [dir, project] : projects->items()) {
      if (!project.is_object()) continue;
      auto servers = project.find("mcpServers");
      if (servers == project.end()) continue;
      const auto locate = [&, dir = dir] {
        const auto in_projects = scan.members(find(root(), "projects")->value_begin);
        const auto in_project = scan.members(find(in_projects, dir)->value_begin);
        return find(in_project, "mcpServers")->value_begin;
      };
      auto done = edit_servers(*servers, scan, locate, "projects[" + dir + "].", exe_text, unwrap,
                               result, splices);
      if (!done) return tl::unexpected(done.error());
    }
  }
  if (splices.empty()) return result;
  std::sort(splices.begin(), splices.end(),
            [](const Splice& a, const Splice& b) { return a.begin < b.begin; });
  std::string out;
  std::size_t pos = 0;
  for (const Splice& s : splices) {
    out.append(text.substr(pos, s.begin - pos));
    out += s.text;
    pos = s.end;
  }
  out.append(text.substr(pos));
  result.text = std::move(out);
  result.changed = true;
  return result;
}

}  // namespace json

namespace {
using kestrove_core::paths::join;
}

std::unique_ptr<McpConfigFormat> JsonMcpServersFormat::claude_desktop() {
  return std::make_unique<JsonMcpServersFormat>("Claude Desktop", [](const McpLocations& l) {
    return std::vector<std::string>{l.claude_desktop_config()};
  });
}

std::unique_ptr<McpConfigFormat> JsonMcpServersFormat::claude_code() {
  return std::make_unique<JsonMcpServersFormat>("Claude Code", [](const McpLocations& l) {
    return std::vector<std::string>{join(l.home(), ".claude.json"), join(l.project(), ".mcp.json")};
  });
}

std::unique_ptr<McpConfigFormat> JsonMcpServersFormat::cursor() {
  return std::make_unique<JsonMcpServersFormat>("Cursor", [](const McpLocations& l) {
    return std::vector<std::string>{join(l.home(), ".cursor/mcp.json"),
                                    join(l.project(), ".cursor/mcp.json")};
  });
}

}  // namespace kestrove::mcp_wrap
