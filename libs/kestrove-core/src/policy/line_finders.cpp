/*
 * Finds the line of a key, a rule or a mentioned id by scanning the raw policy text, without a
 * YAML parser. Lines are counted from 1, and no result means that the scan found nothing. The
 * search for a mention starts from the line that the key search gives.
 */
#include "kestrove_core/policy/loader.hpp"
#include "policy/text_scan.hpp"

namespace kestrove_core::policy::loader {
namespace {

// The line with leading white space and one leading "- " (then white space again) removed.
std::string_view entry_text(std::string_view line) {
  line = trim_start(line);
  if (line.starts_with("- ")) line = trim_start(line.substr(2));
  return line;
}

// `s` must not be empty, since its first character is read at once. `len` receives the bytes to
// skip, 0 when no separator stands here.
bool is_separator(std::string_view s, std::size_t& len) {
  char c = s[0];
  if (c == '"' || c == '\'' || c == ',' || c == '[' || c == ']') {
    len = 1;
    return true;
  }
  len = space_prefix(s);
  return len > 0;
}

// Compares whole pieces between separators: `disable: [mine]` splits into `disable:` and `mine`,
// so the id `mine` matches and `min` does not.
bool mentions(std::string_view line, std::string_view id) {
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t len = 0;
    if (is_separator(line.substr(i), len)) {
      if (line.substr(start, i - start) == id) return true;
      i += len;
      start = i;
    } else {
      ++i;
    }
  }
  return line.substr(start) == id;
}

}  // namespace

std::optional<std::uint64_t> find_key_line(std::string_view text, std::string_view key) {
  auto lines = split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view rest = entry_text(lines[i]);
    // The colon must follow the key, apart from white space, so the key `rule` does not match a
    // line `rules:`.
    if (rest.starts_with(key) && trim_start(rest.substr(key.size())).starts_with(':')) {
      return i + 1;
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> find_rule_line(std::string_view text, std::string_view id,
                                            std::size_t occurrence) {
  auto lines = split_lines(text);
  std::size_t count = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view rest = entry_text(lines[i]);
    if (!rest.starts_with("id:")) continue;
    std::string_view value = trim(rest.substr(3));
    // The comment goes before the quotes: `"a" # note` becomes `"a"` and then `a`.
    if (std::size_t hash = value.find(" #"); hash != std::string_view::npos) {
      value = trim(value.substr(0, hash));
    }
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
      value = value.substr(1, value.size() - 2);
    }
    if (value != id) continue;
    // `occurrence` counts from 0, so 1 gives the second rule with a repeated id.
    if (count == occurrence) return i + 1;
    ++count;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> find_id_mention_line(std::string_view text, std::string_view key,
                                                  std::string_view id) {
  auto lines = split_lines(text);
  std::size_t from = find_key_line(text, key).value_or(1) - 1;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (mentions(lines[i], id)) return i + 1;
  }
  // A mention above the key's line is still better than none, so the whole text is searched again.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (mentions(lines[i], id)) return i + 1;
  }
  return std::nullopt;
}

}  // namespace kestrove_core::policy::loader
