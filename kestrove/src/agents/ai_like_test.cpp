#include "agents/ai_like.hpp"

#include <gtest/gtest.h>

namespace kestrove::agents {
namespace {

TEST(AiLike, FragmentsAndWholeShortWords) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"ChatGPT Atlas", true},  // a fragment
      {"Jan", true},            // a whole short word
      {"Janitor", false},       // a short word inside a longer one
      {"Discord Bot", true},
      {"Slackbot", false},
      {"my-ai-tool", true},  // punctuation separates words
      {"Maid", false},
      {"LM Studio", true},  // the fragment with a space
      {"lmstudio", true},
      {"Bolt.new", true},           // the fragment with a dot
      {"Computer-Use Demo", true},  // the fragment with a hyphen
      {"\xc3\xbc"
       "ber ai",
       true},                // über ai: the non-ASCII letter separates words
      {"\xc3\xa4i", false},  // äi: "i" alone is no short word
      {"gpt4", false},       // digits belong to the word
      {"GPT-4", true},
      {"PI", true},
      {"", false},
      {"Safari com.apple.Safari Safari", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ai_like(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace kestrove::agents
