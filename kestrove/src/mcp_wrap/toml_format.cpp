#include "mcp_wrap/toml_format.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "kestrove_core/json/canonical.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "mcp_wrap/entry.hpp"
#include "mcp_wrap/toml_scan.hpp"

namespace kestrove::mcp_wrap {
namespace toml {
namespace {

using Path = std::vector<std::string>;

Error refusal(std::string why) { return Error::text(std::string(kLayoutRefusal) + why); }

Path joined(Path base, const std::vector<KeyPart>& key) {
  for (const KeyPart& part : key) base.push_back(part.name);
  return base;
}

Path child(Path base, std::string name) {
  base.push_back(std::move(name));
  return base;
}

bool starts_with(const Path& path, const Path& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// A pair found by its whole path, with the pairs of the table it was written in.
struct Found {
  const KeyValue* kv;
  const std::vector<KeyValue>* siblings;
  Path base;        // the path of that table
  bool in_section;  // a pair on lines of its own (else inside an inline table)
};

// Whether the path `base` + `key` and `target` agree on every part they both have.
bool agree(const Path& base, const std::vector<KeyPart>& key, const Path& target) {
  std::size_t i = 0;
  for (const std::string& part : base) {
    if (i == target.size()) return true;
    if (part != target[i++]) return false;
  }
  for (const KeyPart& part : key) {
    if (i == target.size()) return true;
    if (part.name != target[i++]) return false;
  }
  return true;
}

void find_in(const std::vector<KeyValue>& pairs, const Path& base, bool in_section,
             const Path& target, std::vector<Found>& out) {
  for (const KeyValue& kv : pairs) {
    std::size_t length = base.size() + kv.key.size();
    if (length > target.size() || !agree(base, kv.key, target)) continue;
    if (length == target.size()) {
      out.push_back({&kv, &pairs, base, in_section});
    } else if (kv.kind == ValueKind::InlineTable) {
      find_in(kv.members, joined(base, kv.key), false, target, out);
    }
  }
}

// Every pair whose path is `target`. (A path through an array of tables never is: the entries
// edited are tables and their commands strings.)
std::vector<Found> find(const Layout& layout, const Path& target) {
  std::vector<Found> out;
  for (const Section& section : layout.sections) {
    if (!starts_with(target, section.header)) continue;
    find_in(section.entries, section.header, true, target, out);
  }
  return out;
}

// The server names in the order in which the text first mentions them.
std::vector<std::string> server_names(const Layout& layout) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  auto note = [&](const Path& path) {
    if (path.size() >= 2 && path[0] == "mcp_servers" && seen.insert(path[1]).second) {
      names.push_back(path[1]);
    }
  };
  auto pairs = [&](auto& self, const std::vector<KeyValue>& list, const Path& base) -> void {
    for (const KeyValue& kv : list) {
      Path full = joined(base, kv.key);
      note(full);
      if (full == Path{"mcp_servers"} && kv.kind == ValueKind::InlineTable) {
        self(self, kv.members, full);
      }
    }
  };
  for (const Section& section : layout.sections) {
    note(section.header);
    if (section.header.empty() || section.header == Path{"mcp_servers"}) {
      pairs(pairs, section.entries, section.header);
    }
  }
  return names;
}

// A basic string. The JSON string form is one, once DEL is escaped too; a 0x7F byte is never
// part of a longer UTF-8 sequence.
std::string toml_string(std::string_view text) {
  std::string json;
  kestrove_core::json::write_string(json, text);
  std::string out;
  for (char c : json) {
    if (c == 0x7F) {
      out += "\\u007F";
    } else {
      out += c;
    }
  }
  return out;
}

// One line: `["a", "b"]`, or `[]`.
std::string inline_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += toml_string(items[i]);
  }
  return out + "]";
}

struct Splice {
  std::size_t begin, end;
  std::string text;
};

// The arguments of an entry: absent gives none; otherwise an array of strings.
tl::expected<std::vector<std::string>, Error> item_strings(const ::toml::node* args,
                                                           std::string_view name) {
  std::vector<std::string> out;
  if (!args) return out;
  const ::toml::array* array = args->as_array();
  bool array_of_tables = array && !array->empty() && array->front().is_table() &&
                         !array->front().as_table()->is_inline();
  if (!array || array_of_tables) {
    return tl::unexpected(
        Error::text(fmt::format("mcp_servers.{}.{} must be an array", name, "args")));
  }
  for (const ::toml::node& item : *array) {
    const auto* text = item.as_string();
    if (!text) {
      return tl::unexpected(
          Error::text(fmt::format("mcp_servers.{}.{} entries must be strings", name, "args")));
    }
    out.push_back(text->get());
  }
  return out;
}

// Replaces the entry's `command` value and its `args` value in the text, or adds `args` after
// the entry's last key (in the same table block, written with the same key prefix as
// `command`) when it has none.
tl::expected<void, Error> set_command_and_args(std::string_view text, const Layout& layout,
                                               const ::toml::node& entry, std::string_view name,
                                               const std::string& command,
                                               const std::vector<std::string>& args,
                                               std::vector<Splice>& splices) {
  if (!entry.is_table())
    return tl::unexpected(Error::text("MCP server entry must be a TOML table"));
  const Path entry_path{"mcp_servers", std::string(name)};
  auto commands = find(layout, child(entry_path, "command"));
  if (commands.size() != 1) {
    return tl::unexpected(refusal(fmt::format("cannot place mcp_servers.{}.command", name)));
  }
  const Found& at = commands.front();
  splices.push_back({at.kv->value.begin, at.kv->value.end, toml_string(command)});

  auto found_args = find(layout, child(entry_path, "args"));
  bool has_args = entry.as_table()->contains("args");
  if (found_args.size() != (has_args ? 1u : 0u) ||
      (has_args && found_args.front().kv->kind != ValueKind::Array)) {
    return tl::unexpected(refusal(fmt::format("cannot place mcp_servers.{}.args", name)));
  }
  if (has_args) {
    const KeyValue& kv = *found_args.front().kv;
    splices.push_back({kv.value.begin, kv.value.end, inline_array(args)});
    return {};
  }
  const KeyValue* last = nullptr;
  for (const KeyValue& kv : *at.siblings) {
    if (at.base.size() + kv.key.size() > entry_path.size() && agree(at.base, kv.key, entry_path)) {
      last = &kv;
    }
  }
  std::size_t key_begin = at.kv->key.front().span.begin;
  std::string pair = std::string(text.substr(key_begin, at.kv->key.back().span.begin - key_begin)) +
                     "args = " + inline_array(args);
  if (!at.in_section) {
    splices.push_back({last->value.end, last->value.end, ", " + pair});
    return {};
  }
  std::string indent(
      text.substr(last->line_begin, last->key.front().span.begin - last->line_begin));
  std::size_t end = last->line_end;
  if (end > 0 && text[end - 1] == '\n') {
    bool crlf = end >= 2 && text[end - 2] == '\r';
    splices.push_back({end, end, indent + pair + (crlf ? "\r\n" : "\n")});
  } else {  // the last line of a file without a final line ending
    std::size_t first = text.find('\n');
    bool crlf = first != std::string_view::npos && first > 0 && text[first - 1] == '\r';
    splices.push_back({end, end, (crlf ? "\r\n" : "\n") + indent + pair});
  }
  return {};
}

// Same document: same keys, types and values (NaN counts as equal to NaN).
bool same(const ::toml::node& a, const ::toml::node& b) {
  if (a.type() != b.type()) return false;
  if (const auto* ta = a.as_table()) {
    const auto* tb = b.as_table();
    if (ta->size() != tb->size()) return false;
    for (const auto& [key, value] : *ta) {
      const ::toml::node* other = tb->get(key.str());
      if (!other || !same(value, *other)) return false;
    }
    return true;
  }
  if (const auto* aa = a.as_array()) {
    const auto* ab = b.as_array();
    if (aa->size() != ab->size()) return false;
    for (std::size_t i = 0; i < aa->size(); ++i) {
      if (!same(*aa->get(i), *ab->get(i))) return false;
    }
    return true;
  }
  if (const auto* fa = a.as_floating_point()) {
    double x = fa->get(), y = b.as_floating_point()->get();
    return x == y || (std::isnan(x) && std::isnan(y));
  }
  switch (a.type()) {
    case ::toml::node_type::string:
      return a.as_string()->get() == b.as_string()->get();
    case ::toml::node_type::integer:
      return a.as_integer()->get() == b.as_integer()->get();
    case ::toml::node_type::boolean:
      return a.as_boolean()->get() == b.as_boolean()->get();
    case ::toml::node_type::date:
      return a.as_date()->get() == b.as_date()->get();
    case ::toml::node_type::time:
      return a.as_time()->get() == b.as_time()->get();
    case ::toml::node_type::date_time:
      return a.as_date_time()->get() == b.as_date_time()->get();
    default:
      return false;
  }
}

}  // namespace

tl::expected<EditResult, Error> edit_toml(std::string_view text, const std::string& exe,
                                          bool unwrap) {
  if (auto bad = kestrove_core::text::describe_invalid_utf8(text)) {
    return tl::unexpected(Error::text("Codex config is not valid UTF-8: " + *bad));
  }
  ::toml::table root;
  try {
    root = ::toml::parse(text);
  } catch (const ::toml::parse_error& e) {
    return tl::unexpected(
        Error::text(fmt::format("Codex config is not valid TOML: {} at line {} column {}",
                                e.description(), e.source().begin.line, e.source().begin.column)));
  }
  EditResult result;
  result.text = std::string(text);
  const ::toml::node* servers_node = root.get("mcp_servers");
  if (!servers_node) return result;
  const ::toml::table* servers = servers_node->as_table();
  if (!servers) return tl::unexpected(Error::text("mcp_servers must be a TOML table"));
  if (servers->empty()) return result;

  auto layout = scan(text);
  if (!layout) return tl::unexpected(refusal(layout.error()));
  std::vector<std::string> names = server_names(*layout);
  if (names.size() != servers->size() ||
      !std::all_of(names.begin(), names.end(),
                   [&](const std::string& n) { return servers->contains(n); })) {
    return tl::unexpected(refusal("cannot tell the server tables apart"));
  }

  const std::string exe_text = kestrove_core::paths::display(exe);
  std::vector<Splice> splices;
  std::optional<::toml::table> expected;  // the document the edited text must read back as
  for (const std::string& name : names) {
    const ::toml::node& entry = *servers->get(name);
    const ::toml::table* table = entry.as_table();
    if (!table) continue;
    const auto* type = table->get_as<std::string>("type");
    const auto* command = table->get_as<std::string>("command");
    std::optional<std::string> type_text;
    if (type) type_text = type->get();
    if (is_http_or_sse(type_text, table->get_as<std::string>("url") != nullptr,
                       command != nullptr)) {
      result.skipped.push_back(name);
      continue;
    }
    if (!command) continue;
    auto args = item_strings(table->get("args"), name);
    if (!args) return tl::unexpected(args.error());
    auto rewrite = rewrite_entry(name, command->get(), *args, exe_text, unwrap);
    if (!rewrite) continue;
    (unwrap ? result.unwrapped : result.wrapped).push_back(name);
    auto set =
        set_command_and_args(text, *layout, entry, name, rewrite->command, rewrite->args, splices);
    if (!set) return tl::unexpected(set.error());

    if (!expected) expected = root;
    ::toml::table& edited = *(*expected)["mcp_servers"][name].as_table();
    edited.insert_or_assign("command", rewrite->command);
    ::toml::array new_args;
    for (const std::string& arg : rewrite->args) new_args.push_back(arg);
    edited.insert_or_assign("args", std::move(new_args));
  }
  if (splices.empty()) return result;

  std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
  });
  std::string out;
  std::size_t pos = 0;
  for (const Splice& s : splices) {
    if (s.begin < pos) return tl::unexpected(refusal("two edits overlap"));
    out.append(text.substr(pos, s.begin - pos));
    out += s.text;
    pos = s.end;
  }
  out.append(text.substr(pos));

  // The splices rest on the scanner's reading; the parser has the last word on what they did.
  try {
    if (!same(::toml::parse(out), *expected)) {
      return tl::unexpected(refusal("the edited text reads back differently"));
    }
  } catch (const ::toml::parse_error&) {
    return tl::unexpected(refusal("the edited text is not valid TOML"));
  }
  result.text = std::move(out);
  result.changed = true;
  return result;
}

}  // namespace toml

std::vector<std::string> TomlMcpServersFormat::config_paths(const McpLocations& locations) const {
  return {kestrove_core::paths::join(locations.home(), ".codex/config.toml")};
}

}  // namespace kestrove::mcp_wrap
