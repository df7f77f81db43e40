#include "answer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrove_guess {
namespace {

struct AnswerCase {
  std::string name;
  std::string text;
  std::optional<Guess> want;
  std::vector<std::string> candidates = {"Claude", "Cursor"};
};

class ParseAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ParseAnswerTest, ReadsTheFirstLine) {
  const AnswerCase& c = GetParam();
  auto got = parseAnswer(c.text, c.candidates);
  if (!c.want) {
    EXPECT_FALSE(got.has_value()) << got->app << " " << got->probability;
    return;
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->app, c.want->app);
  EXPECT_DOUBLE_EQ(got->probability, c.want->probability);
}

std::vector<AnswerCase> cases() {
  return {
      {"LowerCaseNameTakesTheCandidatesSpelling", "claude|85", Guess{"Claude", 0.85}},
      {"BlankLinesSpacesAndPercentClampedHigh", "\n\n  Cursor  |  120 %  ", Guess{"Cursor", 0.95}},
      {"NumberIsAPercentage", "Cursor|0.8", Guess{"Cursor", 0.008}},
      {"MinusSignIsDropped", "Cursor|-20", Guess{"Cursor", 0.2}},
      {"Zero", "Cursor|0", Guess{"Cursor", 0.0}},
      {"NoneIsTheFirstCandidateAtFivePercent", "none|90", Guess{"Claude", 0.05}},
      {"NoneIgnoresCase", "NONE|3", Guess{"Claude", 0.05}},
      {"NoneNeedsANumberToo", "none|high", std::nullopt},
      {"NoBar", "Cursor", std::nullopt},
      {"OnePieceAfterDroppingEmptyOnes", "|80", std::nullopt},
      {"LeadingBarIsAnEmptyPiece", "|Cursor|70", Guess{"Cursor", 0.7}},
      {"LaterPiecesIgnored", "Cursor|70|Claude|90", Guess{"Cursor", 0.7}},
      {"LaterLinesIgnored", "Cursor|70\nClaude|90", Guess{"Cursor", 0.7}},
      {"NotACandidate", "Windsurf|90", std::nullopt},
      {"TwoPoints", "Cursor|1.2.3", std::nullopt},
      {"NonAsciiDigitKept", "Cursor|7\u0660", std::nullopt},
      {"FullWidthDigits", "Cursor|\uff18\uff15", std::nullopt},
      {"VulgarFraction", "Cursor|\u00bd", std::nullopt},
      {"NothingNumericLeft", "Cursor|%", std::nullopt},
      {"LonePoint", "Cursor|.", std::nullopt},
      {"LeadingPoint", "Cursor|.5", Guess{"Cursor", 0.005}},
      {"WordsAroundTheNumberDropped", "Cursor|about 85 (high)", Guess{"Cursor", 0.85}},
      {"UnicodeHorizontalSpacesTrimmed", "\u00a0Cursor\u2003|\t70\u3000", Guess{"Cursor", 0.7}},
      {"CarriageReturnBeforeLineFeed", "Cursor|70\r\nClaude|1", Guess{"Cursor", 0.7}},
      {"SpaceInsideANameIsKept", "Cur sor|70", std::nullopt},
      {"EmptyText", "", std::nullopt},
      {"OnlyLineFeeds", "\n\n", std::nullopt},
      {"HugeNumberClamped", "Cursor|" + std::string(400, '9'), Guess{"Cursor", 0.95}},
      {"TinyNumberIsZero", "Cursor|0." + std::string(400, '0') + "1", Guess{"Cursor", 0.0}},
      {"FirstMatchingCandidateWins", "CLAUDE|50", Guess{"Claude", 0.5}, {"Claude", "claude"}},
      {"CaseIgnoredBeyondAscii",
       "\u00c9CRIVAIN|40",
       Guess{"\u00e9crivain", 0.4},
       {"\u00e9crivain"}},
      {"CanonicallyEqualSpellings", "CAFE\u0301|40", Guess{"Caf\u00e9", 0.4}, {"Caf\u00e9"}},
      {"BytesThatAreNotUtf8NameNoApp", "Cur\xffsor|40", std::nullopt},
      {"NoCandidates", "none|40", std::nullopt, {}},
  };
}

INSTANTIATE_TEST_SUITE_P(Answers, ParseAnswerTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kestrove_guess
