/*
 * Checks decode_question on its own: two tests cover accepted requests, and a table pairs each
 * refused input with a fragment of its error text. Rewording a message in the decoder or in the
 * JSON helpers can therefore fail rows here.
 */
#include "question.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrove_guess {
namespace {

TEST(DecodeQuestion, ReadsEveryKeyAndIgnoresOthers) {
  auto q =
      decode_question(R"({"change":"wrote a.txt","folder":"/w","candidates":["Claude","Cursor"],)"
                      R"("evidence":"pid 4","extra":[1,{}]})");
  // ASSERT rather than EXPECT, because the lines below read through `q->`, which is valid only
  // when a value is held.
  ASSERT_TRUE(q.has_value()) << q.error();
  EXPECT_EQ(q->change, "wrote a.txt");
  // Comparing an optional with a text is true only if it holds a value, so this also proves that
  // the key was found.
  EXPECT_EQ(q->folder, "/w");
  EXPECT_EQ(q->candidates, (std::vector<std::string>{"Claude", "Cursor"}));
  EXPECT_EQ(q->evidence, "pid 4");
}

TEST(DecodeQuestion, NullOrMissingOptionalKeysAreAbsentButEmptyTextsAreKept) {
  auto q = decode_question(R"({"change":"c","folder":null,"candidates":[]})");
  ASSERT_TRUE(q.has_value()) << q.error();
  EXPECT_FALSE(q->folder.has_value());
  EXPECT_FALSE(q->evidence.has_value());
  EXPECT_TRUE(q->candidates.empty());

  q = decode_question(R"({"change":"","folder":"","candidates":["A"],"evidence":""})");
  ASSERT_TRUE(q.has_value()) << q.error();
  // An absent folder would not equal `""`, so this tells an empty text from a missing one.
  EXPECT_EQ(q->folder, "");
  EXPECT_EQ(q->evidence, "");
}

struct BadCase {
  // Becomes the end of the test's name, so it must be unique in the table and made of letters,
  // digits or underscores.
  std::string name;
  std::string input;
  std::string error;  // a part of the reason
};

class DecodeQuestionRefuses : public ::testing::TestWithParam<BadCase> {};

TEST_P(DecodeQuestionRefuses, WithItsReason) {
  auto q = decode_question(GetParam().input);
  ASSERT_FALSE(q.has_value());
  // Looks for a fragment, so the rest of the message may change freely.
  EXPECT_NE(q.error().find(GetParam().error), std::string::npos) << q.error();
}

// Apart from the key under test, the object rows are valid, so no earlier check can refuse them
// first. `CandidateNotAString` fails on its second element, after "A" was already stored.
INSTANTIATE_TEST_SUITE_P(
    Questions, DecodeQuestionRefuses,
    ::testing::ValuesIn(std::vector<BadCase>{
        {"NotJson", "change: x", "line 1 column 1"},
        {"Empty", "", "line 1"},
        {"TrailingText", R"({"change":"c","candidates":["A"]} x)", "line 1"},
        {"NotAnObject", R"(["c"])", "expected struct Question"},
        {"MissingCandidates", R"({"change":"c"})", "missing field `candidates`"},
        {"NullCandidates", R"({"change":"c","candidates":null})", "missing field `candidates`"},
        {"MissingChange", R"({"candidates":["A"]})", "missing field `change`"},
        {"NullChange", R"({"change":null,"candidates":["A"]})", "missing field `change`"},
        {"KeysAreCaseSensitive", R"({"Change":"c","candidates":["A"]})", "missing field `change`"},
        {"ChangeAsANumber", R"({"change":5,"candidates":["A"]})", "expected a string"},
        {"FolderAsABoolean", R"({"change":"c","folder":true,"candidates":["A"]})",
         "expected a string"},
        {"EvidenceAsAnObject", R"({"change":"c","candidates":["A"],"evidence":{}})",
         "expected a string"},
        {"CandidatesAsAString", R"({"change":"c","candidates":"A"})", "expected a sequence"},
        {"CandidateNotAString", R"({"change":"c","candidates":["A",null]})", "expected a string"},
        {"RepeatedKey", R"({"change":"c","change":"d","candidates":["A"]})", "duplicate field"},
    }),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kestrove_guess
