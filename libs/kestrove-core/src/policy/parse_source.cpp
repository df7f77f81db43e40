/*
 * Turns the text of one source into a ParsedSource, or into the first error found. parse_source
 * reads the YAML into the schema types, then checks file-wide settings, the rules in order and
 * finally the `disable` list; validate_match calls itself for nested conditions and carries a path
 * so that messages name the exact place. Errors get their line by searching the text again, and
 * the rule id where one is known. Other sources are not looked at here: whether an id exists in an
 * earlier layer is settled by the merge.
 */
#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <charconv>

#include "kestrove_core/policy/loader.hpp"
#include "model/names.hpp"
#include "policy/text_scan.hpp"

namespace kestrove_core::policy::loader {
namespace {

using schema::Match;

bool blank(std::string_view s) { return trim(s).empty(); }

// A character the way a character literal shows it: quoted, with \' \\ \t \r \n \0 escaped
// and invisible characters (controls, format and separator characters other than the plain
// space, combining marks) written as \u{hex}.
std::string char_literal(std::int32_t c, std::string_view as_written) {
  // `as_written` holds the bytes of the same character in the input and is used when it can be
  // shown as it is.
  std::string body;
  switch (c) {
    case '\'':
      body = "\\'";
      break;
    case '\\':
      body = "\\\\";
      break;
    case '\t':
      body = "\\t";
      break;
    case '\r':
      body = "\\r";
      break;
    case '\n':
      body = "\\n";
      break;
    case 0:
      body = "\\0";
      break;
    default: {
      auto cat = utf8proc_category(c);
      bool invisible = c != ' ' && (cat == UTF8PROC_CATEGORY_CC || cat == UTF8PROC_CATEGORY_CF ||
                                    cat == UTF8PROC_CATEGORY_CS || cat == UTF8PROC_CATEGORY_CO ||
                                    cat == UTF8PROC_CATEGORY_CN || cat == UTF8PROC_CATEGORY_ZS ||
                                    cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP ||
                                    cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME);
      body = invisible ? fmt::format("\\u{{{:x}}}", c) : std::string(as_written);
    }
  }
  return "'" + body + "'";
}

// The ranges are spelled out because std::isalnum depends on the locale and is not defined for
// code points beyond the range of unsigned char.
bool id_char_ok(std::int32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// The first character of `id` that a rule id may not hold, as a character literal.
std::optional<std::string> bad_id_char(std::string_view id) {
  // Walks the id by code points, not bytes, so a multi-byte character is reported whole: for `né`
  // the loop passes n, then decodes two bytes and returns 'é'.
  std::size_t i = 0;
  while (i < id.size()) {
    utf8proc_int32_t c = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(id.data() + i),
                              static_cast<utf8proc_ssize_t>(id.size() - i), &c);
    // Bytes that are not valid UTF-8 have no character to show, so the replacement character is
    // reported. Returning here also keeps `i` from standing still or moving backwards.
    if (n <= 0) return char_literal(0xFFFD, "\uFFFD");
    if (!id_char_ok(c)) return char_literal(c, id.substr(i, static_cast<std::size_t>(n)));
    i += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// `a.b` passes; `.a`, `a.` and `a..b` do not. An empty id would pass, which is why parse_source
// rejects that one earlier.
bool bad_dots(std::string_view id) {
  return id.starts_with('.') || id.ends_with('.') || id.find("..") != std::string_view::npos;
}

// The rule id of a reader error inside `rules[N]`, read back from the document as a generic
// YAML value: only when that element has an `id` that is a string.
std::optional<std::string> rule_id_of_yaml_error(std::string_view message, std::string_view text) {
  // Six is the length of `rules[`. A message starting with `rules[2]` leads to index 2, the third
  // rule; other messages carry no index and give nothing.
  if (message.size() < 6 || !message.starts_with("rules[")) return std::nullopt;
  std::string_view rest = message.substr(6);
  std::size_t close = rest.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view digits = rest.substr(0, close);
  // std::from_chars does not accept a leading plus.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The number must fill the brackets completely: `2x` and a value too large for 64 bits are both
  // turned down.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;

  // The typed read has already failed at this point, so the text is parsed once more without a
  // schema. If even that fails, the error simply goes without a rule id.
  auto doc = yaml::parse(text);
  if (!doc) return std::nullopt;
  yaml::Value root(*doc);
  auto rules = root.find("rules");
  // The size check must come before item(n), as the index is taken from a message and not from
  // this document.
  if (!rules || !rules->is_sequence() || rules->size() <= n) return std::nullopt;
  yaml::Value element = rules->item(n);
  auto id = element.find("id");
  if (!id || !id->is_scalar() || id->type() != yaml::ScalarType::String) return std::nullopt;
  return std::string(id->text());
}

PolicyError yaml_error(const Source& source, const yaml::Error& e) {
  std::string message = e.to_string();
  if (e.line > 0) {
    // The line is stored in its own field, so the tail of the message would repeat it. Searching
    // from the end leaves an earlier ` at line ` within the message alone.
    if (std::size_t at = message.rfind(" at line "); at != std::string::npos) message.resize(at);
  }
  PolicyError err = PolicyError::make(PolicyErrorKind::Yaml, source.name, std::move(message));
  if (e.line > 0) err.line = e.line;
  // Reads err.message because `message` has been moved from.
  if (auto id = rule_id_of_yaml_error(err.message, source.text)) {
    err = PolicyError::for_rule(std::move(err), *id);
  }
  return err;
}

// Sets no rule id; callers that know one add it with for_rule.
PolicyError validation(const Source& source, std::optional<std::uint64_t> line,
                       std::string message) {
  PolicyError err = PolicyError::make(PolicyErrorKind::Validation, source.name, std::move(message));
  err.line = line;
  return err;
}

// An absent list is fine, as the condition is just not used. A list that is present must have
// entries, and none of them may be blank.
std::optional<std::string> check_list(const std::optional<std::vector<std::string>>& list,
                                      std::string_view path, std::string_view key) {
  if (!list) return std::nullopt;
  if (list->empty()) return fmt::format("`{}.{}` must not be an empty list", path, key);
  for (const std::string& entry : *list) {
    if (blank(entry)) return fmt::format("`{}.{}` contains an empty entry", path, key);
  }
  return std::nullopt;
}

}  // namespace

// Returns the first problem as a message, or nothing if the match is valid. `path` grows with each
// level, so a fault deep inside is reported as, say, `match.any[1].pipeline[0].paths`.
std::optional<std::string> validate_match(const Match& m, std::string_view path) {
  if (m.is_empty()) {
    return fmt::format("`{}` is empty; a rule must specify at least one condition", path);
  }
  if (m.except_paths && !m.paths)
    return fmt::format("`{0}.except_paths` requires `{0}.paths`", path);
  if (m.access && m.access->empty())
    return fmt::format("`{}.access` must not be an empty list", path);
  // Pointers avoid copying the lists. When several are wrong, the order here decides which one is
  // reported.
  const std::pair<const std::optional<std::vector<std::string>>*, std::string_view> lists[] = {
      {&m.paths, "paths"},       {&m.except_paths, "except_paths"}, {&m.program, "program"},
      {&m.args_any, "args_any"}, {&m.args_all, "args_all"},         {&m.raw_any, "raw_any"},
      {&m.flags, "flags"}};
  for (const auto& [list, key] : lists) {
    if (auto problem = check_list(*list, path, key)) return problem;
  }
  if (m.agent && m.agent->empty()) return fmt::format("`{}.agent` must not be an empty list", path);
  if (m.mcp) {
    if (!m.mcp->server && !m.mcp->tool && !m.mcp->arg) {
      return fmt::format("`{}.mcp` must set at least one of `server`, `tool`, `arg`", path);
    }
    // An `arg` that is set but empty fails as well.
    if (m.mcp->arg && !m.mcp->arg->starts_with('/')) {
      return fmt::format("`{}.mcp.arg` must be a JSON pointer starting with `/`", path);
    }
  }
  if (m.dataflow && (blank(m.dataflow->source) || blank(m.dataflow->sink))) {
    return fmt::format("`{}.dataflow` needs non-empty `source` and `sink`", path);
  }
  if (m.pipeline) {
    if (m.pipeline->empty()) return fmt::format("`{}.pipeline` must have at least one stage", path);
    for (std::size_t i = 0; i < m.pipeline->size(); ++i) {
      const Match& stage = (*m.pipeline)[i];
      // Tested before the recursive call, so the message is about the nesting and not about
      // something inside the nested pipeline.
      if (stage.pipeline) return fmt::format("`{}.pipeline[{}]` must not nest `pipeline`", path, i);
      if (auto problem = validate_match(stage, fmt::format("{}.pipeline[{}]", path, i))) {
        return problem;
      }
    }
  }
  if (m.any) {
    if (m.any->empty()) return fmt::format("`{}.any` must have at least one alternative", path);
    for (std::size_t i = 0; i < m.any->size(); ++i) {
      // Alternatives are full matches: unlike a pipeline stage, one may directly hold a
      // `pipeline`, and may hold a further `any`.
      if (auto problem = validate_match((*m.any)[i], fmt::format("{}.any[{}]", path, i))) {
        return problem;
      }
    }
  }
  return std::nullopt;
}

std::string_view name(Layer layer) { return model::name_of(layer, kLayerNames); }

// Members not listed here, `lowering_approved` among them, keep their default; a caller that wants
// another value sets it afterwards.
Source Source::make(Layer layer, std::string_view name, std::string_view text) {
  return Source{std::string(name), std::string(text), layer};
}

tl::expected<ParsedSource, PolicyError> parse_source(const Source& source) {
  const std::string& text = source.text;
  auto read = schema::read_policy_file(text);
  if (!read) return tl::unexpected(yaml_error(source, read.error()));
  schema::PolicyFile& doc = *read;

  // Comes first among the checks, so a file of another version is told about the version and not
  // about its contents.
  if (doc.version != 1) {
    return tl::unexpected(
        validation(source, find_key_line(text, "version"),
                   fmt::format("unsupported policy version {}; this build understands version {}",
                               doc.version, 1)));
  }
  // The merge looks at this flag only for the user layer. Reporting it elsewhere tells the writer
  // that it would have no effect; an explicit `false` is let through.
  if (doc.allow_override_critical && source.layer != Layer::User) {
    return tl::unexpected(validation(
        source, find_key_line(text, "allow_override_critical"),
        fmt::format("`allow_override_critical` is only honoured in the user policy file (~/{}), "
                    "not in a {} file",
                    ".config/tessiva/kestrove/policy.yaml", name(source.layer))));
  }
  // The embedded layer has no rules before it to disable. A remote file passes this point and is
  // refused by the merge's own gate.
  if (!doc.disable.empty() && source.layer == Layer::Embedded) {
    return tl::unexpected(validation(source, find_key_line(text, "disable"),
                                     "`disable` is only valid in user and project files"));
  }
  for (auto [value, key] : {std::pair{doc.defaults.on_timeout, "on_timeout"},
                            std::pair{doc.defaults.on_no_ui, "on_no_ui"}}) {
    // An unset value never equals Allow, so a key that is left out passes.
    if (value == schema::Outcome::Allow) {
      return tl::unexpected(validation(
          source, find_key_line(text, key),
          fmt::format("defaults.{} must be `deny` or `ask`; `allow` would fail open", key)));
    }
  }

  // Views into the ids held by `doc`; they stay valid because the rules are not changed or moved
  // until the final return.
  std::vector<std::string_view> seen;
  for (const schema::Rule& rule : doc.rules) {
    // Tells find_rule_line which occurrence of the id is meant. For the second rule named `a` it
    // is 1, so the error points to that rule and not to the first. As a repeat fails at once, the
    // value is 0 or 1.
    std::size_t repeats = static_cast<std::size_t>(std::count(seen.begin(), seen.end(), rule.id));
    // Lines are looked for only when there is an error to place.
    auto fail = [&](PolicyErrorKind kind, std::string message) {
      PolicyError err = PolicyError::make(kind, source.name, std::move(message));
      err.line = find_rule_line(text, rule.id, repeats);
      return tl::unexpected(PolicyError::for_rule(std::move(err), rule.id));
    };
    if (repeats > 0) {
      // The message names the first definition, while the error's own line is that of the repeat.
      auto first = find_rule_line(text, rule.id, 0);
      return fail(PolicyErrorKind::DuplicateId,
                  fmt::format("duplicate rule id; first defined at line {}",
                              first ? std::to_string(*first) : std::string("?")));
    }
    seen.push_back(rule.id);
    // Has to precede the two checks below, both of which accept an empty id.
    if (rule.id.empty()) return fail(PolicyErrorKind::Validation, "rule id must not be empty");
    if (auto c = bad_id_char(rule.id)) {
      return fail(PolicyErrorKind::Validation,
                  fmt::format("rule id contains {}; use ASCII letters, digits, `_`, `-` and `.` "
                              "(for example `secrets.ssh_private_key`)",
                              *c));
    }
    if (bad_dots(rule.id)) {
      return fail(PolicyErrorKind::Validation,
                  "rule id must not start or end with `.` or contain `..`");
    }
    if (auto problem = validate_match(rule.match, "match")) {
      return fail(PolicyErrorKind::Validation, std::move(*problem));
    }
  }

  std::vector<std::string_view> listed;
  for (const std::string& entry : doc.disable) {
    auto fail = [&](std::string message) {
      PolicyError err =
          validation(source, find_id_mention_line(text, "disable", entry), std::move(message));
      return tl::unexpected(PolicyError::for_rule(std::move(err), entry));
    };
    if (std::find(listed.begin(), listed.end(), entry) != listed.end()) {
      return fail("listed twice in `disable`");
    }
    // The merge applies `disable` before `rules`, so an id in both lists could be removed and
    // added back by the same file; it is rejected here instead.
    bool own = std::any_of(doc.rules.begin(), doc.rules.end(),
                           [&](const schema::Rule& r) { return r.id == entry; });
    if (own) return fail("defined in `rules` and listed in `disable` of the same file");
    listed.push_back(entry);
  }

  // `doc` is moved out, so the views in `seen` and `listed` must not be used after this. The text
  // goes along because the merge searches it for the lines of its own errors, and the approval
  // flag because the merge decides with it what a project file may lower.
  return ParsedSource{std::move(doc), source.name, source.text, source.layer,
                      source.lowering_approved};
}

}  // namespace kestrove_core::policy::loader
