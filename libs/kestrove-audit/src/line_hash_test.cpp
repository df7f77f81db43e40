/*
 * Runs LineHasher over a table of entry lines and checks first whether it answers, then whether
 * its answer matches the full reader's. Lines that it declines are not passed to the full reader,
 * so the table makes no statement about whether that reader accepts them.
 */
#include "kestrove_audit/line_hash.hpp"

#include <gtest/gtest.h>

#include "kestrove_audit/entry.hpp"
#include "testing.hpp"

namespace kestrove_audit::line_hash {
namespace {

// A line as the writer writes it, with `action` and `risk` replaced by the given texts.
std::string line_with(std::string_view action, std::string_view risk = "0.25",
                      std::string_view extra = "") {
  // `extra` lands directly after the risk value, so it must bring its own leading comma. The
  // stored hash is 64 letters 'a' and not a real digest; that does no harm, because the stored and
  // the computed hash are compared separately.
  return std::string(R"({"ts":"2025-03-04T05:06:07Z","agent":"claude","session":"s-1","action":)") +
         std::string(action) + R"(,"decision":"allow","rule_id":null,"risk":)" + std::string(risk) +
         std::string(extra) + R"(,"approver":"policy","prev_hash":")" +
         std::string(entry::kZeroHash) + R"(","hash":")" + std::string(64, 'a') + R"("})";
}

// Every line the quick check answers for, it answers as the full reader does; the lines it
// leaves alone are the ones whose canonical form differs from their text in ways it does not
// rebuild, or that the full reader may refuse.
TEST(AuditLineHash, AgreesWithTheFullReaderOrLeavesTheLineToIt) {
  struct Case {
    const char* name;
    std::string line;
    // True when hashes() must return a value, false when it must return nullopt.
    bool answered;
  };
  // The nested case must be rebuilt as {"a":0,"z":{"a":[{"x":3,"y":2}],"b":1}} before hashing. The
  // cut at 60 characters falls just after s-1, before its closing quotation mark, so the string
  // scan runs out of text.
  const Case cases[] = {
      {"a written entry",
       *entry::to_line(
           *entry::AuditEntry::now(testing::shell_action("git status && echo \"a\\b\"\t"),
                                   testing::decision(), "policy", entry::kZeroHash)),
       true},
      {"keys out of order at every depth", line_with(R"({"z":{"b":1,"a":[{"y":2,"x":3}]},"a":0})"),
       true},
      {"non-ASCII text and keys", line_with(R"({"é":"ü","e":"\u001f"})"), true},
      {"floats and integers", line_with(R"([1,1.0,-0,-0.0,1e-7,1.5E+16,120,0.00001,-3])"), true},
      {"an integer risk", line_with("{}", "1"), true},
      {"a negative zero risk", line_with("{}", "-0"), true},
      {"a risk in exponent form", line_with("{}", "4e-1"), true},
      {"missing optional keys",
       R"({"ts":"t","agent":"mcp","session":"","action":null,"decision":"deny","risk":0.5,"prev_hash":"p","hash":"h"})",
       true},
      {"white space", line_with(R"({"a": 1})"), false},
      {"an escaped solidus", line_with(R"("a\/b")"), false},
      {"an escape the canonical form spells short", line_with(R"("\u000a")"), false},
      {"an escaped letter", line_with(R"("\u0041")"), false},
      {"an escaped key", line_with(R"({"\n":1})"), false},
      {"a repeated key in the action", line_with(R"({"a":1,"a":2})"), false},
      {"a repeated entry key", line_with("{}", "0.25", R"(,"risk":0.5)"), false},
      {"an unknown entry key", line_with("{}", "0.25", R"(,"extra":1)"), false},
      {"a huge integer", line_with("123456789012345678901234567890"), false},
      {"a float out of range", line_with("1e999"), false},
      {"an unknown agent",
       R"({"ts":"t","agent":"bot","session":"","action":null,"decision":"deny","risk":0.5,"prev_hash":"p","hash":"h"})",
       false},
      {"a leading zero", line_with("01"), false},
      {"a cut line", line_with("{}").substr(0, 60), false},
      {"text after the object", line_with("{}") + "x", false},
  };
  // Shared by all cases, so text left in its buffers by one answered line would show up in the
  // next hash.
  LineHasher hasher;
  for (const auto& c : cases) {
    auto quick = hasher.hashes(c.line);
    EXPECT_EQ(quick.has_value(), c.answered) << c.name;
    if (!quick) continue;
    auto full = entry::from_line(c.line);
    // ASSERT rather than EXPECT, because the lines below dereference `full`.
    ASSERT_TRUE(full) << c.name << ": " << full.error().to_string();
    EXPECT_EQ(quick->computed, *full->recompute_hash()) << c.name;
    EXPECT_EQ(quick->prev_hash, full->prev_hash) << c.name;
    EXPECT_EQ(quick->hash, full->hash) << c.name;
  }
}

}  // namespace
}  // namespace kestrove_audit::line_hash
