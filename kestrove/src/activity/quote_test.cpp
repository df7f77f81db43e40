#include "activity/quote.hpp"

#include <gtest/gtest.h>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/yaml/reader.hpp"

namespace kestrove::activity {
namespace {

// The literal reads back as the same text through both strict readers, as a JSON string and
// as a YAML double-quoted scalar inside a mapping.
void expect_reads_back(const std::string& text) {
  std::string literal = yaml_str(text);
  auto json = kestrove_core::json::parse_strict(literal);
  ASSERT_TRUE(json) << literal << ": " << json.error().to_string();
  EXPECT_EQ(json->get<std::string>(), text);
  auto doc = kestrove_core::yaml::parse("key: " + literal + "\n");
  ASSERT_TRUE(doc) << literal << ": " << doc.error().to_string();
  auto value = kestrove_core::yaml::Value(*doc).find("key");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->type(), kestrove_core::yaml::ScalarType::String);
  EXPECT_EQ(value->text(), text);
}

TEST(YamlStr, EscapesLikeJsonAndReadsBackUnchanged) {
  struct Case {
    std::string text;
    std::string literal;
  };
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"", R"("")"},
      {"line\nret\rtab\tbs\bff\f", R"("line\nret\rtab\tbs\bff\f")"},
      {std::string("nul\0end", 7), R"("nul\u0000end")"},
      {"\x1b[0m", R"("\u001b[0m")"},
      {"Grüße – 日本 🙂", "\"Grüße – 日本 🙂\""},
      {"true", R"("true")"},
      {"- [x]: {y} # z &a *b !c", R"("- [x]: {y} # z &a *b !c")"},
      // Not allowed as they are in YAML, or read there as line breaks.
      {"del\x7f", R"("del\u007f")"},
      {"c1\xc2\x85nel\xc2\x9f", R"("c1\u0085nel\u009f")"},
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", R"("ls\u2028ps\u2029")"},
      {"\xef\xbf\xbe\xef\xbf\xbf", R"("\ufffe\uffff")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(yaml_str(c.text), c.literal);
    expect_reads_back(c.text);
  }
  // The example of nine characters.
  EXPECT_EQ(yaml_str("a\"b\\c").size(), 9u);
}

}  // namespace
}  // namespace kestrove::activity
