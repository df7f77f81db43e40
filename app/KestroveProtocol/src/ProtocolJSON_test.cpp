// The module's JSON form: what the app writes on the socket byte for byte.

#include "KestroveProtocol/ProtocolJSON.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace KestroveProtocol {
namespace {

TEST(ProtocolJSONTest, CompactSortedAtEveryLevelWithEscapedSlashes) {
  Json j = Json::object();
  j["zeta"] = "a/b";
  // The unsorted object sits inside an array inside an object, so sorting has to reach every
  // level: "q" and "p" come out as "p" and "q".
  j["alpha"] = Json::object({{"y", 1}, {"b", Json::array({Json::object({{"q", 1}, {"p", 2}})})}});
  j["mid"] = 0.5;
  EXPECT_EQ(ProtocolJSON::encode(j).value(),
            R"({"alpha":{"b":[{"p":2,"q":1}],"y":1},"mid":0.5,"zeta":"a\/b"})");
  // A slash in a key is escaped too; other escapes are the usual ones.
  EXPECT_EQ(ProtocolJSON::encode(Json::object({{"a/b", "x\"\n"}})).value(), R"({"a\/b":"x\"\n"})");
}

TEST(ProtocolJSONTest, RefusesNonFiniteNumbersInsteadOfWritingNull) {
  // Each bad number is nested two levels down, so a check of the top value alone would miss it.
  for (double bad :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    auto out = ProtocolJSON::encode(Json::object({{"risk", Json::array({bad})}}));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, EncodingError::Kind::nonFiniteNumber);
  }
}

TEST(ProtocolJSONTest, RefusesInvalidUtf8AndExcessiveNesting) {
  // The byte 0xFF cannot occur in valid UTF-8.
  EXPECT_EQ(ProtocolJSON::encode(Json("\xff")).error().kind, EncodingError::Kind::invalidUTF8);
  Json deep = Json::array();
  // 600 wraps around the first array make 601 levels, which is past the limit for writing.
  for (int i = 0; i < 600; ++i) deep = Json::array({std::move(deep)});
  EXPECT_EQ(ProtocolJSON::encode(deep).error().kind, EncodingError::Kind::tooDeep);
}

TEST(ProtocolJSONTest, ParseIsStrict) {
  // In order: no value, an unclosed object, a repeated key, text after the value, and a bad byte
  // in a string.
  for (const char* bad : {"", "{", R"({"a":1,"a":2})", "{} x", "\"\xff\""}) {
    auto r = ProtocolJSON::parse(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, DecodingError::Kind::dataCorrupted);
  }
  // Very deep input must come back as an error and not exhaust the stack.
  EXPECT_FALSE(ProtocolJSON::parse(std::string(100000, '[')));
  EXPECT_TRUE(ProtocolJSON::parse(" {\"a\":[1,2]} \n"));
}

}  // namespace
}  // namespace KestroveProtocol
