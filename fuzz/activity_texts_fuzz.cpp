// The activity actions take file names and command lines from the user, the dashboard and the
// phone, and put them into policy rules, AppleScript programs and file names. Every input must
// give a well-formed command key and slug; every UTF-8 text must quote into a literal that the
// JSON and YAML readers both read back unchanged, and fill the rule templates into mappings
// that hold it unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "activity/alerts.hpp"
#include "activity/quote.hpp"
#include "activity/rules.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_core/paths/glob.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_core/yaml/reader.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool slug_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace activity = kestrove::activity;
  namespace yaml = kestrove_core::yaml;

  // The key: no white space, no "=", the program without folders; a second word only when
  // plain.
  std::string key = activity::command_key(text);
  check(key.find('=') == std::string::npos);
  if (auto space = key.find(' '); space != std::string::npos) {
    check(key.find(' ', space + 1) == std::string::npos);
    check(key.size() - space - 1 <= 16);
  }

  // The slug: "{tail}-{8 hex}", the tail at most 40 characters without hyphens at its ends.
  std::string slug = activity::slug(text);
  check(slug.size() >= 9 && slug.size() <= 49);
  check(slug[slug.size() - 9] == '-');
  for (char c : slug) check(slug_char(c));
  std::string tail = slug.substr(0, slug.size() - 9);
  check(tail.empty() || (tail.front() != '-' && tail.back() != '-'));
  check(tail.find("--") == std::string::npos);

  if (!kestrove_core::text::is_utf8(text)) return 0;
  std::string literal = activity::yaml_str(text);
  auto json = kestrove_core::json::parse_strict(literal);
  check(json && json->is_string() && json->get<std::string>() == text);
  auto doc = yaml::parse("k: " + literal + "\n");
  check(doc.has_value());
  auto value = yaml::Value(*doc).find("k");
  check(value && value->type() == yaml::ScalarType::String && value->text() == text);

  // The templates hold the texts unchanged.
  activity::YamlNode lock = activity::lock_rule(std::string(text));
  const activity::YamlNode* match = lock.find("match");
  check(match && match->find("paths") && match->find("paths")->children.size() == 1);
  check(match->find("paths")->children[0].text == kestrove_core::paths::glob::escape(text));
  check(lock.find("description")->text == "Locked file " + std::string(text));
  // Written back by the emitter, the path reads the same (what `edit_policy` stores).
  auto written = activity::emit(lock);
  check(written.has_value());
  auto reread = yaml::parse(*written);
  check(reread.has_value());
  activity::YamlNode again = activity::YamlNode::from(yaml::Value(*reread));
  check(again.find("match") && again.find("match")->find("paths"));
  check(again.find("match")->find("paths")->children.at(0).text ==
        kestrove_core::paths::glob::escape(text));
  activity::YamlNode block = activity::block_rule(key);
  check(block.find("description")->text == "Blocked command: " + key);
  auto emitted = activity::emit(block);
  check(emitted.has_value() && yaml::parse(*emitted).has_value());
  return 0;
}
