/*
 * Judges a name by its lower-cased text: a known fragment anywhere in it is enough, and otherwise
 * it is cut into runs of ASCII letters and digits that are compared whole with the short words.
 */
#include "agents/ai_like.hpp"

#include <algorithm>
#include <string>

#include "kestrove_core/text/case.hpp"

namespace kestrove::agents {

namespace {

// Unlike std::isalnum, this does not depend on the locale and accepts negative char values.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool ai_like(std::string_view text) {
  std::string lower = kestrove_core::text::to_lower(text);
  for (std::string_view fragment : kAiNameFragments) {
    if (lower.find(fragment) != std::string::npos) return true;
  }
  // Every byte of a non-ASCII character is a separator too, so words are pure ASCII.
  std::string_view rest = lower;
  // "my-ai 2" gives "my", "ai" and "2", and "ai" matches; "mail" is one word and does not.
  while (!rest.empty()) {
    auto start = std::find_if(rest.begin(), rest.end(), is_ascii_alnum);
    auto end = std::find_if_not(start, rest.end(), is_ascii_alnum);
    std::string_view word(start, end);
    if (!word.empty() &&
        std::find(kAiShortWords.begin(), kAiShortWords.end(), word) != kAiShortWords.end()) {
      return true;
    }
    // Going on from the end of the word shortens `rest` each time, so the loop ends.
    rest = std::string_view(end, rest.end());
  }
  return false;
}

}  // namespace kestrove::agents
