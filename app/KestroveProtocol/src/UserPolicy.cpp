/*
 * Loads the person's YAML policy into a model, edits its folder, site and custom rules, and saves
 * it so that content the model cannot express survives. read() takes the first use of each known
 * key and stores what it cannot model as KeptYaml trees, which render() writes out again beside
 * the modelled values. A rule is modelled only if yamlLines() gives back the same meaning;
 * otherwise it is kept whole. UserPolicyWriter::apply() ties this together: under a lock it reads
 * the file afresh, runs the edit, has the program validate a sibling file and renames that over
 * the policy.
 */
#include "KestroveProtocol/UserPolicy.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <idn2.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>

#include "KestroveProtocol/KestroveCli.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/TextCase.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/yaml/emitter.hpp"
#include "kestrove_core/yaml/reader.hpp"
#include "kestrove_ipc/always_allow.hpp"

namespace KestroveProtocol {

namespace y = kestrove_core::yaml;

const UserPolicyFile UserPolicyFile::empty{};

namespace {

constexpr std::string_view kCouldNotWrite = "Could not write the policy file.";
constexpr std::string_view kNotChecked =
    "Tessiva Kestrove was not found, so the change could not be checked. Nothing was saved.";

// --- Kept parts ----------------------------------------------------------------------------

KeptYaml keep(const y::Value& v, bool asKey = false) {
  // Copies the value into a tree of its own, with the type beside the text, so the string "12" and
  // the integer 12 stay apart when written or compared. A mapping is stored flat, key then value,
  // so items[0] belongs with items[1]; this holds the order and any repeated keys.
  KeptYaml out;
  if (v.is_scalar()) {
    switch (v.type()) {
      case y::ScalarType::Null:
        out.type = KeptYaml::Type::null;
        // An empty value and `~` differ to the program's readers (an empty list versus a
        // null); as a key only the spelled form can be written.
        out.text = v.is_empty() && !asKey ? "" : "~";
        return out;
      case y::ScalarType::Bool:
        out.type = KeptYaml::Type::boolean;
        break;
      case y::ScalarType::Int:
        out.type = KeptYaml::Type::integer;
        break;
      case y::ScalarType::Float:
        out.type = KeptYaml::Type::real;
        break;
      case y::ScalarType::String:
        out.type = KeptYaml::Type::text;
        break;
    }
    out.text = std::string(v.text());
    return out;
  }
  if (v.is_sequence()) {
    out.kind = KeptYaml::Kind::sequence;
    for (std::size_t i = 0; i < v.size(); ++i) out.items.push_back(keep(v.item(i)));
    return out;
  }
  out.kind = KeptYaml::Kind::mapping;
  for (std::size_t i = 0; i < v.size(); ++i) {
    out.items.push_back(keep(v.key(i), true));
    out.items.push_back(keep(v.value(i)));
  }
  return out;
}

void emit(y::Emitter& e, const KeptYaml& n) {
  switch (n.kind) {
    case KeptYaml::Kind::scalar:
      // The type was settled when the value was read, so strings and other scalars take different
      // calls: the string "true" written plain would come back as a boolean.
      if (n.type == KeptYaml::Type::text) {
        e.text(n.text);
      } else {
        e.plain(n.text);
      }
      return;
    case KeptYaml::Kind::sequence:
      e.begin_sequence();
      for (const auto& item : n.items) emit(e, item);
      e.end_sequence();
      return;
    case KeptYaml::Kind::mapping:
      e.begin_mapping();
      for (const auto& item : n.items) emit(e, item);
      e.end_mapping();
      return;
  }
}

// The length of the line break at the start of `s` (line feed, carriage return, next line,
// line and paragraph separators: YAML breaks lines at each), or 0.
std::size_t breakAt(std::string_view s) {
  // A carriage return and line feed pair is taken as two breaks of one byte each, so no indent
  // lands between them.
  if (s.starts_with('\n') || s.starts_with('\r')) return 1;
  if (s.starts_with("\xC2\x85")) return 2;
  if (s.starts_with("\xE2\x80\xA8") || s.starts_with("\xE2\x80\xA9")) return 3;
  return 0;
}

// The emitter's lines for `node`, shifted right by `indent` spaces. The shift is uniform (every
// line that holds something, after any kind of line break), which keeps the content of block
// and multi-line scalars, whose indentation is relative.
bool emittedLines(const KeptYaml& node, std::size_t indent, std::vector<std::string>& out) {
  y::Emitter e;
  emit(e, node);
  auto text = e.finish();
  if (!text) return false;
  std::string shifted;
  std::string_view rest = *text;
  bool lineStart = true;
  while (!rest.empty()) {
    std::size_t n = breakAt(rest);
    // The indent is added only before a character that starts a line, so blank lines stay empty.
    // With indent 2, "a: |\n\n  b" becomes "  a: |\n\n    b", and the block's text keeps its two
    // columns relative to its key.
    if (lineStart && n == 0) shifted.append(indent, ' ');
    lineStart = n != 0;
    std::size_t take = n == 0 ? 1 : n;
    shifted.append(rest.substr(0, take));
    rest.remove_prefix(take);
  }
  std::string_view all = shifted;
  // One final newline is dropped, or the split below would add an empty line at the end. The split
  // is at line feeds alone; other kinds of break stay inside their piece and so come through
  // joinLines() unchanged.
  if (all.ends_with('\n')) all.remove_suffix(1);
  while (true) {
    auto end = all.find('\n');
    out.emplace_back(all.substr(0, end));
    if (end == std::string_view::npos) break;
    all.remove_prefix(end + 1);
  }
  return true;
}

KeptYaml mappingOf(const std::vector<KeptYaml>& entries) {
  KeptYaml m;
  m.kind = KeptYaml::Kind::mapping;
  m.items = entries;
  return m;
}

// --- Texts ---------------------------------------------------------------------------------

// One code point at `i`, or none for a byte that does not start valid UTF-8.
std::optional<std::int32_t> decodeAt(std::string_view s, std::size_t& i) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  // The index moves on even for a bad byte, so loops over a text end. A caller that needs the
  // character's start has to save the index first, as quotedYaml() does.
  if (n <= 0) {
    ++i;
    return std::nullopt;
  }
  i += static_cast<std::size_t>(n);
  return cp;
}

bool isSpaceOrBreak(std::int32_t cp) {
  if (cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85) return true;
  auto c = utf8proc_category(cp);
  return c == UTF8PROC_CATEGORY_ZS || c == UTF8PROC_CATEGORY_ZL || c == UTF8PROC_CATEGORY_ZP;
}

std::string trimmed(std::string_view s) {
  std::size_t start = 0, end = s.size();
  for (std::size_t i = 0; i < s.size();) {
    auto cp = decodeAt(s, i);
    if (!cp || !isSpaceOrBreak(*cp)) break;
    start = i;
  }
  // Scan forward, remembering where the last non-space character ended.
  std::size_t lastEnd = start;
  // Only the outer space goes. For "  My Docs " start is 2; the space between the words does not
  // move lastEnd, but the letters after it do, up to 9, which leaves "My Docs". A text of spaces
  // alone has start at its end and gives an empty string. Bytes that are not UTF-8 count as
  // content.
  for (std::size_t i = start; i < s.size();) {
    auto cp = decodeAt(s, i);
    if (!cp || !isSpaceOrBreak(*cp)) lastEnd = i;
  }
  end = lastEnd;
  return std::string(s.substr(start, end - start));
}

// A word written bare in the app's layout; anything else is quoted so it cannot start a line.
bool isBareWord(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
      return false;
    }
  }
  // Words YAML would read as something other than text.
  return y::parse(s)
      .map([](const y::Document& d) {
        return y::Value(d).is_scalar() && y::Value(d).type() == y::ScalarType::String;
      })
      .value_or(false);
}

std::string word(std::string_view s) { return isBareWord(s) ? std::string(s) : quotedYaml(s); }

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // The hash becomes part of the rule ids saved in the policy. Changing it would give a folder a
  // new id, and adding that folder again would no longer replace its old rule. Bytes are read as
  // unsigned because a signed char above 0x7F would sign-extend into the upper bits.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// A domain's IDNA (punycode) form, a port kept as it is; none when it has no such form.
std::optional<std::string> asciiDomain(std::string_view domain) {
  std::string host(domain), port;
  // The port is taken off because the conversion works on host names alone, and is put back
  // afterwards: "bücher.de:8080" gives "xn--bcher-kva.de:8080".
  if (auto colon = host.rfind(':'); colon != std::string::npos) {
    port = host.substr(colon);
    host.erase(colon);
  }
  char* out = nullptr;
  if (idn2_to_ascii_8z(host.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK) {
    return std::nullopt;
  }
  std::string ascii(out);
  idn2_free(out);
  return ascii + port;
}

bool isAsciiAlnum(std::int32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Text the program accepts as a rule id as it is: ASCII letters, digits, "-", "_" and ".", no
// "." at either end and no "..".
bool isPlainId(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.' || s.find("..") != std::string_view::npos) {
    return false;
  }
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return isAsciiAlnum(c) || c == '-' || c == '_' || c == '.'; });
}

// --- Reading -------------------------------------------------------------------------------

// A scalar's text; none for a null, which the program reads as no value however it is spelled.
std::optional<std::string> scalarText(const y::Value& v) {
  if (!v.is_scalar() || v.is_null()) return std::nullopt;
  return std::string(v.text());
}

// Reads a list or a single scalar as the same thing, dropping nulls, empty texts and repeats.
// Nothing is lost from the file by this: a rule whose list held such items no longer equals its
// own layout in readRule() and is kept as read.
std::vector<std::string> matchValues(const y::Value& v) {
  std::vector<std::string> out;
  auto add = [&](const y::Value& item) {
    auto t = scalarText(item);
    if (t && !t->empty() && std::find(out.begin(), out.end(), *t) == out.end()) out.push_back(*t);
  };
  if (v.is_sequence()) {
    for (std::size_t i = 0; i < v.size(); ++i) add(v.item(i));
  } else if (!v.is_null()) {
    add(v);
  }
  return out;
}

// The domains of a site rule in the app's layout: its first alternative's `raw_any` patterns
// without their asterisks. Site ids are slugs, so the domain is read from the match.
std::vector<std::string> siteValues(const y::Value& item) {
  std::vector<std::string> out;
  auto match = item.is_mapping() ? item.find("match") : std::nullopt;
  auto any = match && match->is_mapping() ? match->find("any") : std::nullopt;
  if (!any || !any->is_sequence() || any->size() == 0 || !any->item(0).is_mapping()) return out;
  auto raw = any->item(0).find("raw_any");
  if (!raw) return out;
  for (std::string v : matchValues(*raw)) {
    // Undoes what yamlLines() adds: "*example.com*" gives "example.com". The length check stops a
    // lone "*" from serving as both ends. One pattern of another shape empties the whole result,
    // and describeRule() then falls back on the id.
    if (v.size() < 2 || v.front() != '*' || v.back() != '*') return {};
    out.push_back(v.substr(1, v.size() - 2));
  }
  return out;
}

// What the model can say about a rule item, whatever else it holds.
UserRule describeRule(const y::Value& item) {
  // The starting values stand in for what the item leaves out. They do not get written into such a
  // rule: yamlLines() always states severity and decision, so an item without them differs from
  // that layout and readRule() keeps it as read.
  UserRule rule("", std::nullopt, "critical", "deny", UserRule::MatchKind::paths, {});
  if (item.is_mapping()) {
    if (auto v = item.find("id")) rule.id = scalarText(*v).value_or("");
    if (auto v = item.find("description"); v && !v->is_null()) rule.description = scalarText(*v);
    if (auto v = item.find("severity")) rule.severity = scalarText(*v).value_or(rule.severity);
    if (auto v = item.find("decision")) rule.decision = scalarText(*v).value_or(rule.decision);
    if (auto match = item.find("match"); match && match->is_mapping()) {
      if (auto v = match->find("paths")) {
        rule.values = matchValues(*v);
      } else if (auto p = match->find("program")) {
        rule.matchKind = UserRule::MatchKind::program;
        rule.values = matchValues(*p);
      } else if (auto r = match->find("raw_any")) {
        rule.matchKind = UserRule::MatchKind::raw;
        rule.values = matchValues(*r);
      }
    }
  }
  const std::string_view id = rule.id;
  // The id's prefix decides the kind, over whatever key the match holds, because folders() and
  // sites() sort rules by the same prefixes. If no domains can be read from the match, the rest of
  // the id serves as the value to show.
  if (id.starts_with(UserRule::sitePrefix)) {
    rule.matchKind = UserRule::MatchKind::site;
    rule.values = siteValues(item);
    if (rule.values.empty() && id.size() > UserRule::sitePrefix.size()) {
      rule.values = {std::string(id.substr(UserRule::sitePrefix.size()))};
    }
  } else if (id.starts_with(UserRule::folderPrefix)) {
    rule.matchKind = UserRule::MatchKind::paths;
  }
  return rule;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

// The rule from one item of `rules`: when the app's own layout of the described rule means
// exactly what the item means, the model holds all of it; otherwise the item is kept.
UserRule readRule(const y::Value& item) {
  UserRule rule = describeRule(item);
  KeptYaml asRead = keep(item);
  // The kept part is still empty here, so yamlLines() writes the app's own layout. The comparison
  // is between parsed trees, so quoting, spacing and comments do not count as differences.
  auto mine = y::parse(joinLines(rule.yamlLines(0)));
  if (mine) {
    y::Value root(*mine);
    if (root.is_sequence() && root.size() == 1 && keep(root.item(0)) == asRead) return rule;
  }
  // From here on yamlLines() writes the kept item and ignores the modelled fields, so changing
  // those fields in a kept rule would not reach the file.
  rule.kept = std::move(asRead);
  return rule;
}

bool onlyCommentsAndBlanks(std::string_view text) {
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    auto first = line.find_first_not_of(" \t\r");
    if (first != std::string_view::npos && line[first] != '#') return false;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return true;
}

bool render(const UserPolicyFile& m, std::string& out) {
  // A part that cannot be written clears this flag but does not stop the rest. The calls below
  // stand before "&& ok" so that they run even after an earlier failure.
  bool ok = true;
  std::vector<std::string> lines;
  // Always first, even when a `version` the model could not read is kept further down: the
  // program then refuses the repeated key, as it refused the unreadable one.
  lines.push_back(fmt::format("version: {}", m.version));
  if (m.allowOverrideCritical) lines.emplace_back("allow_override_critical: true");
  if (m.askTimeoutSeconds || m.askThreshold || !m.keptDefaults.empty()) {
    lines.emplace_back("defaults:");
    if (m.askTimeoutSeconds)
      lines.push_back(fmt::format("  ask_timeout_seconds: {}", *m.askTimeoutSeconds));
    if (m.askThreshold) lines.push_back("  ask_threshold: " + thresholdText(*m.askThreshold));
    if (!m.keptDefaults.empty()) ok = emittedLines(mappingOf(m.keptDefaults), 2, lines) && ok;
  }
  if (!m.disable.empty()) {
    lines.emplace_back("disable:");
    for (const auto& id : m.disable) lines.push_back("  - " + quotedYaml(id));
  }
  if (!m.rules.empty()) {
    lines.emplace_back("rules:");
    for (const auto& rule : m.rules) {
      // yamlLines() signals failure with an empty list; a rule that can be written has at least
      // its id line.
      auto ruleLines = rule.yamlLines(2);
      if (ruleLines.empty()) ok = false;
      lines.insert(lines.end(), ruleLines.begin(), ruleLines.end());
    }
  }
  if (!m.keptTopLevel.empty()) ok = emittedLines(mappingOf(m.keptTopLevel), 0, lines) && ok;
  out = joinLines(lines);
  return ok;
}

}  // namespace

// --- Texts ---------------------------------------------------------------------------------

std::string quotedYaml(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    std::size_t at = i;
    auto cp = decodeAt(text, i);
    if (!cp) {
      // Not UTF-8: the byte as a code point, so the text stays one safe scalar.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[at]));
      continue;
    }
    std::int32_t c = *cp;
    switch (c) {
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case 0:
        out += "\\0";
        continue;
      case 0x85:
        out += "\\N";
        continue;
      case 0x2028:
        out += "\\L";
        continue;
      case 0x2029:
        out += "\\P";
        continue;
      default:
        break;
    }
    // Other control characters, the byte order mark and two noncharacters are escaped because they
    // are invisible or not allowed in YAML as they are. Everything else is copied byte for byte,
    // so "é" stays readable in the file.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0xFEFF || c == 0xFFFE || c == 0xFFFF) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out.append(text.substr(at, i - at));
    }
  }
  out += '"';
  return out;
}

std::string thresholdText(double value) {
  // YAML's own spellings are needed here: to_chars() would write "nan" or "inf", which YAML reads
  // as text.
  if (std::isnan(value)) return ".nan";
  if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
  // The largest double has 309 digits before the point, so with sign, point and two decimals it
  // needs 313 characters and fits. to_chars() ignores the locale, so the decimal mark is a point
  // on every system. Values are rounded: 0.756 is written as 0.76.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  if (ec != std::errc()) return "0.00";
  return std::string(buf, end);
}

// Builds an id from the last part of the path, for people, and a hash of the whole path, for
// uniqueness: "/a/docs" and "/b/docs" both start with "docs" but end differently. "/home/Été 2024"
// goes through "été 2024", "ete 2024" and "ete.2024", followed by a dot and 16 hex digits. The
// hash takes the path as given, so a change of case or a final slash gives another id.
std::string policySlug(std::string_view path) {
  std::string_view p = path;
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (auto slash = p.rfind('/'); slash != std::string_view::npos) p.remove_prefix(slash + 1);
  std::string readable;
  if (!p.empty()) {
    // Rule ids are ASCII: accents are dropped ("Été" gives "ete") and every other character
    // that is not an ASCII letter or digit becomes ".".
    std::string lower = lowercased(p);
    // utf8proc allocates the result, so it has to be freed here. If the mapping fails the
    // lower-cased text is used as it is, and each of its non-ASCII bytes turns into a dot below.
    utf8proc_uint8_t* plain = nullptr;
    auto n = utf8proc_map(
        reinterpret_cast<const utf8proc_uint8_t*>(lower.data()),
        static_cast<utf8proc_ssize_t>(lower.size()), &plain,
        static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT | UTF8PROC_STRIPMARK));
    if (n >= 0 && plain)
      lower.assign(reinterpret_cast<const char*>(plain), static_cast<std::size_t>(n));
    std::free(plain);
    std::string dotted;
    for (char c : lower) {
      const bool keepIt = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      dotted += keepIt ? c : '.';
    }
    std::string squeezed;
    for (char c : dotted) {
      // Runs of dots shrink to one because a rule id may not contain "..".
      if (c == '.' && !squeezed.empty() && squeezed.back() == '.') continue;
      squeezed += c;
    }
    std::string_view s = squeezed;
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    // Cutting at 24 characters can leave a dot at the end, where the hash's own dot would make it
    // "..", so the end is trimmed again. By now the text is ASCII, so the cut cannot split a
    // character.
    readable = std::string(s.substr(0, 24));
    while (readable.ends_with('.')) readable.pop_back();
  }
  // Reached for "/" and for names without any Latin letter or digit; the hash still tells such
  // folders apart.
  if (readable.empty()) readable = "folder";
  return fmt::format("{}.{:016x}", readable, fnv1a64(path));
}

std::string globEscaped(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (std::string_view("\\*?[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// --- UserRule ------------------------------------------------------------------------------

std::string UserRule::displayName() const {
  if (description && !description->empty()) return *description;
  if (!values.empty()) return values.front();
  return id;
}

std::vector<std::string> UserRule::yamlLines(std::size_t indent) const {
  std::vector<std::string> lines;
  // The kept item is wrapped in a list of one so that the emitter writes its leading dash. An
  // empty result means it could not be written, which render() reports as a failure.
  if (kept) {
    KeptYaml list;
    list.kind = KeptYaml::Kind::sequence;
    list.items.push_back(*kept);
    if (!emittedLines(list, indent, lines)) lines.clear();
    return lines;
  }
  const std::string pad(indent, ' ');
  auto line = [&](std::size_t more, const std::string& text) {
    lines.push_back(pad + std::string(more, ' ') + text);
  };
  auto list = [&](const char* key) {
    line(4, key);
    for (const auto& v : values) line(6, "- " + quotedYaml(v));
  };
  // readRule() parses this layout and compares it with what the file holds. Writing other keys or
  // values here would make rules in existing files differ, so they would be kept as read instead
  // of modelled, and would show up changed only after being added again.
  line(0, "- id: " + quotedYaml(id));
  if (description && !description->empty()) line(2, "description: " + quotedYaml(*description));
  line(2, "severity: " + word(severity));
  line(2, "decision: " + word(decision));
  line(2, "match:");
  switch (matchKind) {
    case MatchKind::paths:
      list("paths:");
      break;
    case MatchKind::program:
      list("program:");
      break;
    case MatchKind::raw:
      list("raw_any:");
      break;
    case MatchKind::site: {
      // Each domain (a name and its IDNA form) between asterisks, in every alternative.
      std::vector<std::string> ws;
      for (const auto& v : values) ws.push_back("- " + quotedYaml("*" + v + "*"));
      // A site rule without values gets "**". siteValues() reads that back as one empty domain,
      // which writes "**" again, so the rule is stable across a save.
      if (ws.empty()) ws.push_back("- " + quotedYaml("**"));
      auto patterns = [&](std::size_t more) {
        for (const auto& w : ws) line(more, w);
      };
      line(4, "any:");
      line(6, "- raw_any:");
      patterns(10);
      line(6, "- args_any:");
      patterns(10);
      // Columns carry the meaning here: the item's own keys start at column 8, so "paths" stands
      // beside "mcp", while "arg" at column 10 is inside it.
      line(6, "- mcp:");
      line(10, "arg: \"/url\"");
      line(8, "paths:");
      patterns(10);
      line(6, "- mcp:");
      line(10, "arg: \"/uri\"");
      line(8, "paths:");
      patterns(10);
      break;
    }
  }
  return lines;
}

UserRule UserRule::folder(std::string id, std::string path) {
  // The root folder keeps its "/": an empty path is refused by the program's validator.
  if (path.size() > 1 && path.ends_with('/')) path.pop_back();
  // The values are globs: a folder called "Photos [2024]" must not match "Photos 2".
  std::string exact = globEscaped(path);
  std::string below = path == "/" ? std::string("/**") : exact + "/**";
  return UserRule(std::move(id), "Protected folder " + path, "critical", "deny", MatchKind::paths,
                  {std::move(exact), std::move(below)});
}

UserRule UserRule::site(std::string id, std::string domain) {
  std::vector<std::string> values{domain};
  if (auto ascii = asciiDomain(domain); ascii && *ascii != domain) values.push_back(*ascii);
  return UserRule(std::move(id), "Protected site " + domain, "critical", "deny", MatchKind::site,
                  std::move(values));
}

UserRule UserRule::custom(std::string id, std::string description, std::string severity,
                          std::string decision, MatchKind matchKind, std::string value) {
  std::optional<std::string> d;
  if (!description.empty()) d = std::move(description);
  return UserRule(std::move(id), std::move(d), std::move(severity), std::move(decision), matchKind,
                  {std::move(value)});
}

std::optional<std::string> UserRule::idFromName(std::string_view name) {
  auto idChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  };
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  // Already an id the policy reader takes: letters, digits, "_", "-", and dots between parts.
  bool valid = !name.empty() && name.front() != '.' && name.back() != '.' &&
               name.find("..") == std::string_view::npos;
  for (char c : name) valid = valid && (idChar(c) || c == '.');
  if (valid) return std::string(name);
  std::string id;
  bool gap = false;
  // Reached when the name is not an id already, so capitals are lowered and each run of other
  // characters, dots included, becomes one "_" between parts: "My rule: no git!" gives
  // "my_rule_no_git". The underscore is added only when a further valid character comes, so none
  // stands at either end because of a gap.
  for (char c : name) {
    if (idChar(c)) {
      if (gap && !id.empty()) id += '_';
      gap = false;
      id += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else {
      gap = true;
    }
  }
  if (id.empty()) return std::nullopt;
  return id;
}

// --- UserPolicyFile ------------------------------------------------------------------------

bool UserPolicyFile::operator==(const UserPolicyFile& o) const {
  // NaN is not equal to itself, so without this a policy with a ".nan" threshold would look
  // changed after every edit, and apply() would rewrite a file that an edit had left alone.
  // saveable is not part of the comparison.
  auto same = [](const std::optional<double>& a, const std::optional<double>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || *a == *b || (std::isnan(*a) && std::isnan(*b));
  };
  return version == o.version && allowOverrideCritical == o.allowOverrideCritical &&
         askTimeoutSeconds == o.askTimeoutSeconds && same(askThreshold, o.askThreshold) &&
         disable == o.disable && rules == o.rules && keptDefaults == o.keptDefaults &&
         keptTopLevel == o.keptTopLevel;
}

namespace {

// The result holds copies, so changing a rule in it does not change the policy.
std::vector<UserRule> rulesWhere(const std::vector<UserRule>& rules,
                                 const std::function<bool(std::string_view)>& wanted) {
  std::vector<UserRule> out;
  for (const auto& r : rules) {
    if (wanted(r.id)) out.push_back(r);
  }
  return out;
}

}  // namespace

std::vector<UserRule> UserPolicyFile::folders() const {
  return rulesWhere(rules,
                    [](std::string_view id) { return id.starts_with(UserRule::folderPrefix); });
}

std::vector<UserRule> UserPolicyFile::sites() const {
  return rulesWhere(rules,
                    [](std::string_view id) { return id.starts_with(UserRule::sitePrefix); });
}

std::vector<UserRule> UserPolicyFile::custom() const {
  return rulesWhere(rules, [](std::string_view id) {
    return !id.starts_with(UserRule::folderPrefix) && !id.starts_with(UserRule::sitePrefix);
  });
}

// For callers that want a model in any case: the error is dropped, and saveable marks that this
// empty model does not stand for what the text held.
UserPolicyFile UserPolicyFile::parse(std::string_view text) {
  auto m = read(text);
  if (m) return std::move(*m);
  UserPolicyFile out;
  out.saveable = false;
  return out;
}

tl::expected<UserPolicyFile, std::string> UserPolicyFile::read(std::string_view text) {
  UserPolicyFile m;
  std::size_t line = 1;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\n') ++line;
    if (!decodeAt(text, i))
      return tl::unexpected(fmt::format("it is not UTF-8 text (line {})", line));
  }
  if (onlyCommentsAndBlanks(text)) return m;
  auto doc = y::parse(text);
  if (!doc) return tl::unexpected(doc.error().to_string());
  y::Value root(*doc);
  if (root.is_null()) return m;
  if (!root.is_mapping()) return tl::unexpected(std::string("its top level is not a mapping"));
  // Apart from empty values, which are handled on their own, a flag is set at the first use of a
  // name even if the value cannot be read. A later repeat is then kept and not modelled, so the
  // program still sees the key twice.
  bool seenVersion = false, seenOverride = false, seenDefaults = false, seenDisable = false,
       seenRules = false;
  auto keepTop = [&](std::size_t i) {
    m.keptTopLevel.push_back(keep(root.key(i), true));
    m.keptTopLevel.push_back(keep(root.value(i)));
  };
  for (std::size_t i = 0; i < root.size(); ++i) {
    y::Value key = root.key(i);
    std::string_view name =
        key.is_scalar() && key.type() == y::ScalarType::String ? key.text() : std::string_view();
    y::Value value = root.value(i);
    if (name == "version" && !seenVersion) {
      seenVersion = true;
      // A version that is not a valid number leaves the default in the model and falls through to
      // keepTop() with its original value.
      if (auto v = y::read_u32(value)) {
        m.version = *v;
        continue;
      }
    } else if (name == "allow_override_critical" && !seenOverride) {
      seenOverride = true;
      if (auto v = y::read_bool(value)) {
        m.allowOverrideCritical = *v;
        continue;
      }
    } else if ((name == "defaults" || name == "disable" || name == "rules") && value.is_empty()) {
      // Nothing written: the same as no key. Only the first key of a name is modelled, so a
      // repeated key keeps its place among the kept parts.
      if ((name == "defaults" && !seenDefaults) || (name == "disable" && !seenDisable) ||
          (name == "rules" && !seenRules)) {
        // The flag stays unset, so an empty "rules:" followed by a filled one has the second
        // modelled. After a filled one, an empty repeat falls through and is kept.
        continue;
      }
    } else if (name == "defaults" && !seenDefaults) {
      seenDefaults = true;
      if (!value.is_mapping()) {
        keepTop(i);
        continue;
      }
      bool seenTimeout = false, seenThreshold = false;
      for (std::size_t j = 0; j < value.size(); ++j) {
        y::Value k = value.key(j);
        y::Value v = value.value(j);
        std::string_view kn =
            k.is_scalar() && k.type() == y::ScalarType::String ? k.text() : std::string_view();
        if (kn == "ask_timeout_seconds" && !seenTimeout) {
          seenTimeout = true;
          if (auto n = y::read_u64(v)) {
            m.askTimeoutSeconds = *n;
            continue;
          }
        } else if (kn == "ask_threshold" && !seenThreshold) {
          seenThreshold = true;
          if (auto n = y::read_f64(v)) {
            m.askThreshold = *n;
            continue;
          }
        }
        m.keptDefaults.push_back(keep(k, true));
        m.keptDefaults.push_back(keep(v));
      }
      continue;
    } else if (name == "disable" && !seenDisable) {
      seenDisable = true;
      // One null or nested item sends the whole key to the kept parts, since a list modelled
      // without that item would lose it on saving. Numbers and booleans are taken by their text:
      // 12 becomes "12" and is written quoted.
      bool texts = value.is_sequence();
      for (std::size_t j = 0; texts && j < value.size(); ++j) {
        texts = value.item(j).is_scalar() && !value.item(j).is_null();
      }
      if (texts) {
        for (std::size_t j = 0; j < value.size(); ++j) {
          m.disable.emplace_back(value.item(j).text());
        }
        continue;
      }
    } else if (name == "rules" && !seenRules) {
      seenRules = true;
      if (value.is_sequence()) {
        for (std::size_t j = 0; j < value.size(); ++j) m.rules.push_back(readRule(value.item(j)));
        continue;
      }
    }
    // Reached by unknown keys, keys that are not strings, repeats and values that could not be
    // read; what was modelled has already continued.
    keepTop(i);
  }
  return m;
}

tl::expected<UserPolicyFile, std::error_code> UserPolicyFile::load(const std::string& path) {
  auto bytes = kestrove_core::paths::read_regular_file(path);
  if (!bytes) return tl::unexpected(bytes.error());
  // Text that is not UTF-8 is a reading failure, as for any text file the app reads.
  for (std::size_t i = 0; i < bytes->size();) {
    if (!decodeAt(*bytes, i))
      return tl::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  }
  // Valid UTF-8 that is not a usable policy is no error here: it gives an empty model with
  // saveable off. The error code is for files that could not be read as text.
  return parse(*bytes);
}

UserPolicyFile UserPolicyFile::loadFromHome(const Env& env) {
  auto m = load(KestrovePaths::userPolicyURL(env));
  if (m) return std::move(*m);
  UserPolicyFile out;
  // A file that exists but could not be read must not be replaced from this empty model.
  if (m.error() != std::errc::no_such_file_or_directory) out.saveable = false;
  return out;
}

std::string UserPolicyFile::yaml() const {
  std::string out;
  render(*this, out);
  return out;
}

tl::expected<void, std::error_code> UserPolicyFile::writeToHome(const Env& env) const {
  if (auto made = KestrovePaths::ensureDirectory(KestrovePaths::userConfigDirectory(env)); !made) {
    return tl::unexpected(made.error());
  }
  return kestrove_core::paths::replace_file(KestrovePaths::userPolicyURL(env), yaml());
}

// --- Edits ---------------------------------------------------------------------------------

void UserPolicyFile::addFolder(std::string_view given) {
  std::string path = trimmed(given);
  if (path.empty()) return;
  std::filesystem::path p(path);
  if (p.is_relative()) {
    std::error_code ec;
    p = std::filesystem::current_path(ec) / p;
  }
  // Different spellings have to end as one path, since the id is a hash of it: "/srv/a/../docs/"
  // and "/srv/docs" both give "/srv/docs". This works on the text alone and does not resolve
  // symbolic links.
  std::string standard = p.lexically_normal().string();
  while (standard.size() > 1 && standard.back() == '/') standard.pop_back();
  std::string id = std::string(UserRule::folderPrefix) + policySlug(standard);
  // Adding a folder again replaces its rule and moves it to the end, rather than leaving two rules
  // with one id.
  removeRule(id);
  rules.push_back(UserRule::folder(id, standard));
}

void UserPolicyFile::addSite(std::string_view domain) {
  auto d = siteDomain(domain);
  if (!d) return;
  // A plain domain is its own id, as it always was; any other name gets a slug, as folders do.
  std::string id = std::string(UserRule::sitePrefix) + (isPlainId(*d) ? *d : policySlug(*d));
  // "example.com" is used in the id as it is, while "example.com:8080" has a colon, which an id
  // may not hold, and goes through policySlug().
  removeRule(id);
  rules.push_back(UserRule::site(id, *d));
}

void UserPolicyFile::removeRule(std::string_view id) {
  std::erase_if(rules, [&](const UserRule& r) { return r.id == id; });
}

void UserPolicyFile::setDisabled(std::string_view id, bool disabled) {
  if (disabled) {
    if (std::find(disable.begin(), disable.end(), id) == disable.end()) disable.emplace_back(id);
  } else {
    std::erase_if(disable, [&](const std::string& d) { return d == id; });
  }
}

std::string UserPolicyFile::normalisedDomain(std::string_view text) {
  std::string d = lowercased(trimmed(text));
  if (auto scheme = d.find("://"); scheme != std::string::npos) d.erase(0, scheme + 3);
  if (auto end = d.find_first_of("/?#"); end != std::string::npos) d.erase(end);
  if (d.starts_with("*.")) d.erase(0, 2);
  if (d.starts_with("www.")) d.erase(0, 4);
  std::string_view s = d;
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return std::string(s);
}

tl::expected<std::string, std::string> UserPolicyFile::siteDomain(std::string_view text) {
  const std::string d = normalisedDomain(text);
  if (d.empty()) return tl::unexpected(std::string("Type a site such as example.com."));
  std::string_view host = d;
  if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    host = host.substr(0, colon);
    unsigned number = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    // The test on the first digit refuses both 0 and forms such as "080". Digits too many for an
    // unsigned number set ec, "80a" stops before the end, and 70000 fails the upper limit.
    if (port.empty() || port.front() == '0' || ec != std::errc() ||
        end != port.data() + port.size() || number > 65535) {
      return tl::unexpected(
          std::string("The port after the site's name must be a number from 1 to 65535."));
    }
  }
  // label says whether the part since the last dot holds anything, which makes a dot valid only
  // after a character: "a..b" fails at its second dot. plain stays true while the host is ASCII.
  bool label = false, plain = true;
  for (std::size_t i = 0; i < host.size();) {
    auto cp = decodeAt(host, i);
    bool fits = false;
    if (cp && *cp == '.') {
      fits = label;
      label = false;
    } else if (cp && *cp < 0x80) {
      fits = isAsciiAlnum(*cp) || *cp == '-' || *cp == '_';
      label = true;
    } else if (cp) {
      auto c = utf8proc_category(*cp);
      // The library numbers its categories in order, so this range takes in letters, combining
      // marks and decimal digits.
      fits = (c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_ND);
      label = true;
      plain = false;
    }
    if (!fits) {
      return tl::unexpected(fmt::format(
          "\"{}\" is not a site name: use only letters, digits, hyphens and dots, as in "
          "example.com.",
          d));
    }
  }
  // Normalising strips dots only at the end of the whole text, so "example.:80" arrives with the
  // host "example." and is caught here, as is ":80" with no host.
  if (host.empty() || !label)
    return tl::unexpected(std::string("Type a site such as example.com."));
  if (!plain && !asciiDomain(d)) {
    return tl::unexpected(fmt::format("\"{}\" is not a valid international site name.", d));
  }
  return d;
}

// --- Saving --------------------------------------------------------------------------------

std::string PolicyWriteError::description() const {
  return text_.empty() ? std::string("Could not save your safety rules.") : text_;
}

namespace UserPolicyWriter {

namespace {

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // An empty search text would be found at every position and the loop would not end. Resuming
  // behind the inserted text keeps a replacement that contains the search text from being replaced
  // again.
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A new file beside `path`, mode 0600, holding `content` and synced; its path.
std::optional<std::string> writeSibling(const std::string& path, std::string_view content) {
  // mkostemp() writes the final name into this string, so it has to be a modifiable copy. The file
  // lies in the policy's own directory because rename() works only within one file system.
  std::string name = path + ".app-XXXXXX";
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  bool ok = true;
  for (std::size_t done = 0; ok && done < content.size();) {
    // write() may take only part of the text, so the loop goes on from what was written. An
    // interrupted call is repeated, and a result of 0 counts as failure, or the loop could run
    // forever.
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // The content is synced before the rename in apply(), so a crash should not leave the policy's
  // name on a file whose data never reached the disk. close() is called even after a failure, as
  // it stands first in its condition.
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(name.c_str());
    return std::nullopt;
  }
  return name;
}

// "Could not read the policy file <path>: <why>. It was left as it is."
std::string couldNotRead(const std::string& path, std::string why) {
  while (why.ends_with('.')) why.pop_back();
  return fmt::format("Could not read the policy file {}: {}. It was left as it is.", path, why);
}

}  // namespace

tl::expected<UserPolicyFile, PolicyWriteError> apply(const Host& host, const PolicyEdit& edit) {
  const auto fail = [](std::string text) {
    return tl::unexpected(PolicyWriteError::invalid(std::move(text)));
  };
  const std::string path = KestrovePaths::userPolicyURL(host.env);
  if (!KestrovePaths::ensureDirectory(KestrovePaths::userConfigDirectory(host.env))) {
    return fail(std::string(kCouldNotWrite));
  }
  // The program's writers (the daemon's always-allow, `activity`, the dashboard) hold the same
  // lock from their read to their rename: the edit lands on the file as they left it, and none
  // of them replaces the file while this save is between its read and its rename.
  auto lock = kestrove_ipc::always_allow::lock_for_edit(path);
  if (!lock) return fail(std::string(kCouldNotWrite));

  UserPolicyFile model;
  auto current = kestrove_core::paths::read_regular_file(path);
  if (current) {
    // read() is used and not parse(), which would turn a broken file into an empty model that the
    // save would then put in its place.
    auto read = UserPolicyFile::read(*current);
    if (!read) return fail(couldNotRead(path, read.error()));
    model = std::move(*read);
  } else if (current.error() != std::errc::no_such_file_or_directory) {
    return fail(couldNotRead(path, current.error().message()));
  }
  const UserPolicyFile unchanged = model;
  edit(model);
  // An edit that changes nothing (a refused site, a rule already gone) leaves the file's bytes.
  if (model == unchanged) return model;
  std::string text;
  if (!render(model, text)) return fail(std::string(kCouldNotWrite));

  // A policy the program cannot load makes it deny every action, so nothing unchecked is
  // written.
  auto binary = KestrovePaths::agentKestroveBinary(host);
  if (!binary) return fail(std::string(kNotChecked));

  // The file validated is the same one that is renamed, so the bytes that passed are the bytes
  // installed. Each failure from here on has to call discard(), or the sibling stays in the
  // directory.
  auto sibling = writeSibling(path, text);
  if (!sibling) return fail(std::string(kCouldNotWrite));
  const auto discard = [&] { ::unlink(sibling->c_str()); };
  auto run = KestroveCli::runBinary(host, *binary, {"rules", "validate", *sibling, "--as", "user"});
  if (!run) {
    discard();
    if (run.error().kind() == CliError::Kind::binaryMissing) return fail(std::string(kNotChecked));
    return fail("Could not run Tessiva Kestrove. " + run.error().reason());
  }
  if (run->exitCode != 0) {
    discard();
    // The program's message names the sibling, which the person never saw and which is already
    // deleted, so the policy's own path is put in its place.
    std::string message = replaceAll(run->combined(), *sibling, path);
    return fail(message.empty() ? std::string("The policy file is not valid.") : message);
  }
  // Keep the mode the person gave the file.
  struct stat st {};
  // The sibling was created with mode 0600, which a policy saved for the first time keeps.
  if (current && ::stat(path.c_str(), &st) == 0) ::chmod(sibling->c_str(), st.st_mode & 07777);
  if (::rename(sibling->c_str(), path.c_str()) != 0) {
    discard();
    return fail(std::string(kCouldNotWrite));
  }
  // The model is read back from the saved text, so the caller sees what the file holds: a
  // threshold of 0.756 comes back as 0.76.
  return UserPolicyFile::parse(text);
}

}  // namespace UserPolicyWriter

}  // namespace KestroveProtocol
