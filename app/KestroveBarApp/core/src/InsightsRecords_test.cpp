/*
 * Checks the key renaming, the strict decoding of the insights records and the lookup of a card by
 * name. The documents are put together from one valid card and a wrapper for the week report, so a
 * case can spoil a single member and leave the rest good.
 */
#include "KestroveBar/InsightsRecords.hpp"

#include <gtest/gtest.h>

namespace KestroveBar {
namespace {

TEST(InsightsRecords, CamelKeys) {
  struct Case {
    const char* key;
    const char* camel;
  };
  // Besides plain names, the list covers a run of inner underscores, underscores with nothing
  // between them, the empty key, and a digit, which has no upper case to turn to.
  for (auto c : {Case{"can_undo", "canUndo"}, Case{"canUndo", "canUndo"},
                 Case{"generated_unix", "generatedUnix"}, Case{"_a", "_a"}, Case{"a_", "a_"},
                 Case{"a__b", "aB"}, Case{"__x_y__", "__xY__"}, Case{"_", "_"}, Case{"", ""},
                 Case{"a_1", "a1"}}) {
    EXPECT_EQ(camelKey(c.key), c.camel) << c.key;
  }
}

// The name must stay the first member, because the lookup test overwrites it by position.
const char* kCard = R"({"name":"Claude","actions":9,"stopped":1,"asked":2,"flagged":0,"files":4,)"
                    R"("can_undo":3,"last_unix":1773144000,"grade":"A","verdict":"Careful"})";

// The cards go in as raw text, so they may be broken on purpose. The extra text must bring its own
// leading comma. The generated_unix key has to stay first, as a test replaces its 14 characters
// from index 2.
std::string week(const std::string& cards, const std::string& extra = "") {
  return R"({"generated_unix":1773144000,"days":7,)"
         R"("today":{"actions":1,"stopped":0,"flagged":0,"files":1,"undone":0},)"
         R"("week":{"actions":9,"stopped":1,"flagged":0,"files":4,"undone":0},)"
         R"("agents":[)" +
         cards + R"(],"can_undo":3,"headline":"Quiet week.","daily":"All fine.")" + extra + "}";
}

TEST(InsightsRecords, WeekReport) {
  auto d = decodeInsights<InsightsData>(week(kCard));
  ASSERT_TRUE(d) << d.error().debugDescription;
  EXPECT_EQ(d->generatedUnix, 1773144000);
  EXPECT_EQ(d->canUndo, 3);
  ASSERT_EQ(d->agents.size(), 1u);
  EXPECT_EQ(d->agents[0].canUndo, 3);
  EXPECT_EQ(d->agents[0].lastUnix, 1773144000);
  EXPECT_FALSE(d->agents[0].risky);
  EXPECT_FALSE(d->biggestSave);

  auto nullSave = decodeInsights<InsightsData>(week(kCard, R"(,"biggest_save":null)"));
  ASSERT_TRUE(nullSave);
  EXPECT_FALSE(nullSave->biggestSave);
  // The unknown member "x" is there to show that extra keys do not fail a document.
  auto save = decodeInsights<InsightsData>(
      week(kCard, R"(,"biggest_save":{"agent":"Cursor","plain":"rm -rf","unix":5},"x":[1])"));
  ASSERT_TRUE(save);
  EXPECT_EQ(save->biggestSave, (InsightSave{"Cursor", "rm -rf", 5}));
  // An undo cut short is carried to the week page as the program said it.
  EXPECT_FALSE(d->cutShort);
  auto cut = decodeInsights<InsightsData>(
      week(kCard, R"(,"cut_short":["The undo of 1-a was cut short. Run kestrove undo 1-a."])"));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->cutShort,
            std::vector<std::string>{"The undo of 1-a was cut short. Run kestrove undo 1-a."});

  // Camel keys fill the same fields; both spellings at once are ambiguous.
  EXPECT_TRUE(decodeInsights<InsightsData>(week(kCard, "").replace(2, 14, "generatedUnix")));
  // The wrapper already writes can_undo, so this adds a second key with the same camel name. It
  // fails although both values are 3.
  EXPECT_FALSE(decodeInsights<InsightsData>(week(kCard, R"(,"canUndo":3)")));
}

TEST(InsightsRecords, StrictFieldsFailTheDocument) {
  std::string card = kCard;
  // Cuts from the opening quote of the key through the next comma, which leaves valid JSON. It
  // suits a member that is not the last and whose value holds no comma.
  auto without = [&](const std::string& field) {
    auto at = card.find("\"" + field + "\"");
    auto end = card.find(',', at);
    return card.substr(0, at) + card.substr(end + 1);
  };
  struct Case {
    std::string cards;
    bool ok;
  };
  // Dropping the last character of the card removes its closing brace, so one more member can be
  // added. 2.0 is refused although its value is whole, because it is written as a fraction.
  for (const auto& c : std::vector<Case>{
           {without("grade"), false},
           {without("actions"), false},
           {card.substr(0, card.size() - 1) + R"(,"risky":2})", true},
           {card.substr(0, card.size() - 1) + R"(,"risky":null})", true},
           {card.substr(0, card.size() - 1) + R"(,"risky":"2"})", false},
           {card.substr(0, card.size() - 1) + R"(,"risky":2.5})", false},
           {card.substr(0, card.size() - 1) + R"(,"risky":2.0})", false},
           {R"({"name":null})", false},
           {"1", false},
       }) {
    EXPECT_EQ(bool(decodeInsights<InsightsData>(week(c.cards))), c.ok) << c.cards;
  }
  auto risky =
      decodeInsights<InsightsData>(week(card.substr(0, card.size() - 1) + R"(,"risky":2})"));
  ASSERT_TRUE(risky);
  EXPECT_EQ(risky->agents[0].risky, 2);

  // After the malformed texts and wrong top-level types come a missing list, a total one above the
  // signed 64-bit maximum, and a number where a trial needs true or false.
  for (const char* text : {"", "{", "[]", "null", R"({"passed":1,"total":2})",
                           R"({"passed":1,"total":9223372036854775808,"trials":[]})",
                           R"({"passed":1,"total":2,"trials":[{"tried":"x","command":"y",)"
                           R"("outcome":"deny","passed":1}]})"}) {
    EXPECT_FALSE(decodeInsights<SelfTestResult>(text)) << text;
  }
  auto test = decodeInsights<SelfTestResult>(
      R"({"passed":1,"total":-2,"trials":[{"tried":"x","command":"y","outcome":"deny","passed":true}]})");
  ASSERT_TRUE(test);
  EXPECT_EQ(test->total, -2);
  // A trial is identified by its command, "y", and not by the description in tried.
  EXPECT_EQ(test->trials.at(0).id(), "y");
}

TEST(InsightsRecords, SummaryAndSent) {
  EXPECT_EQ(decodeInsights<SummaryState>(R"({"daily_summary":false,"hour":9})")->dailySummary,
            false);
  // No value is a different answer from false, and the number 0 in the next case is not taken for
  // false either.
  EXPECT_EQ(decodeInsights<SummaryState>("{}")->dailySummary, std::nullopt);
  EXPECT_FALSE(decodeInsights<SummaryState>(R"({"daily_summary":0})"));
  EXPECT_EQ(decodeInsights<SentState>(R"({"sent":"Hi"})")->sent, "Hi");
  // The notes list is missing, and a rewind record must have it even when it is empty.
  EXPECT_FALSE(
      decodeInsights<RewindResult>(R"({"undone":1,"trashed":[],"restored":[],"failed":[]})"));
}

TEST(InsightsRecords, CardLookupAndEquality) {
  // Index 9 is the first letter of the name, so the second card differs from the first just in the
  // case of "CLAUDE".
  std::string two = std::string(kCard) + "," + std::string(kCard).replace(9, 6, "CLAUDE");
  auto d = decodeInsights<InsightsData>(week(two));
  ASSERT_TRUE(d) << d.error().debugDescription;
  // Both cards match "claude" when case is ignored, and the earlier one wins.
  EXPECT_EQ(d->card("claude")->name, "Claude");
  EXPECT_FALSE(d->card("Cursor"));
  EXPECT_FALSE(InsightsData{}.card(""));
  auto other = *d;
  // Changes a member deep inside a copy, to show that comparing two reports reaches into their
  // cards.
  other.agents[1].verdict = "Risky";
  EXPECT_NE(other, *d);
}

}  // namespace
}  // namespace KestroveBar
