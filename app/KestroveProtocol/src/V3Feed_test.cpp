// The home feed: hidden and internal sessions, the start time, today, groups and the wording
// of an action's object.

#include "KestroveProtocol/V3Feed.hpp"

#include <gtest/gtest.h>

#include "kestrove_core/text/visible.hpp"

namespace KestroveProtocol {
namespace {

AuditLogEntry entry(std::string ts, std::string session, std::string summary,
                    Outcome decision = Outcome::deny, std::optional<std::string> rule = "r.one",
                    std::string hash = "") {
  AuditLogEntry e;
  e.ts = std::move(ts);
  e.agent = AgentKind::claude;
  e.session = std::move(session);
  e.actionSummary = std::move(summary);
  e.decision = decision;
  e.ruleId = std::move(rule);
  e.hash = std::move(hash);
  return e;
}

std::vector<std::string> summaries(const std::vector<AuditLogEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.actionSummary);
  return out;
}

using V = std::vector<std::string>;

TEST(V3FeedTest, VisibleDropsHiddenInternalAndOlderEntries) {
  const std::vector<AuditLogEntry> entries = {
      entry("2026-12-15T10:00:00Z", "s1", "a", Outcome::deny, "r", "h1"),
      entry("2026-12-15T10:00:00Z", "SelfTest", "internal"),
      entry("2026-12-15T09:59:59Z", "s1", "a second early"),
      entry("2026-12-15T10:00:00.500+00:00", "s1", "fraction"),
      entry("2026-12-15T10:00:00", "s1", "no zone"),
      entry("2026-12-15T11:00:00Z", "s2", "twin"),
      entry("2026-12-15T11:00:00Z", "s2", "twin"),
  };
  EXPECT_EQ(summaries(V3Feed::visible(entries, std::nullopt, {})),
            (V{"a", "a second early", "fraction", "no zone", "twin", "twin"}));
  const auto since = *V3Feed::date("2026-12-15T10:00:00Z");
  EXPECT_EQ(summaries(V3Feed::visible(entries, since, {})), (V{"a", "fraction", "twin", "twin"}));
  // Hiding goes by identity: the hash when there is one, else time, session and summary; two
  // entries without a hash and with equal texts hide together.
  EXPECT_EQ(summaries(V3Feed::visible(entries, since, {"h1", "2026-12-15T11:00:00Zs2twin"})),
            (V{"fraction"}));
  for (const char* s : {"demo", "CHECK", "capture", "cap", "Canary", "selftest", "example"}) {
    EXPECT_TRUE(V3Feed::visible({entry("2026-12-15T10:00:00Z", s, "x")}, std::nullopt, {}).empty())
        << s;
  }
}

TEST(V3FeedTest, TodayFollowsTheCalendar) {
  const std::vector<AuditLogEntry> entries = {
      entry("2026-12-15T23:30:00Z", "s", "late UTC"),
      entry("2026-12-16T00:30:00Z", "s", "early UTC"),
      entry("2026-12-16T00:30:00", "s", "no zone"),
  };
  const auto now = *V3Feed::date("2026-12-16T12:00:00Z");
  EXPECT_EQ(summaries(V3Feed::today(entries, now, FixedOffsetCalendar(0))), (V{"early UTC"}));
  // Nine hours east, both fall on the 16th; eight hours west, the later one is still the 15th
  // while noon UTC is already the 16th there.
  EXPECT_EQ(summaries(V3Feed::today(entries, now, FixedOffsetCalendar(9 * 60))),
            (V{"late UTC", "early UTC"}));
  EXPECT_EQ(summaries(V3Feed::today(entries, now, FixedOffsetCalendar(-8 * 60))), V{});
}

TEST(V3FeedTest, GroupsFoldLikeDecisions) {
  const std::vector<AuditLogEntry> entries = {
      entry("2026-12-15T10:00:00Z", "s", "rm -rf build", Outcome::deny, "r.one", "h1"),
      entry("2026-12-15T10:05:00Z", "s", "rm -rf build", Outcome::deny, "r.one", "h2"),
      entry("2026-12-15T09:00:00Z", "s", "cat .env", Outcome::deny, "r.one", "h3"),
      entry("2026-12-15T10:05:00Z", "s", "rm -rf build", Outcome::deny, "r.one", "h4"),
      entry("2026-12-15T10:00:00Z", "s", "rm -rf build", Outcome::deny, "r.two", "h5"),
      entry("unreadable", "s", "rm -rf build", Outcome::deny, "r.one", "h6"),
  };
  auto groups = V3Feed::groups(entries);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].ids, (V{"h1", "h2", "h4", "h6"}));
  EXPECT_EQ(groups[0].count(), 4u);
  // The later time wins; on a tie the first met stays; an unreadable time never wins.
  EXPECT_EQ(groups[0].latest.hash, "h2");
  EXPECT_EQ(groups[0].id(), "h2");
  EXPECT_EQ(groups[1].ids, (V{"h3"}));
  EXPECT_EQ(groups[2].ids, (V{"h5"}));  // same summary under another rule
}

TEST(V3FeedTest, WhatCountsCharactersAsPeopleDo) {
  const std::string sixty(60, 'x');
  const std::string sixtyOne(61, 'x');
  // A family emoji is seven code points and 25 bytes but one character.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
  ASSERT_EQ(V3Feed::characterCount(family), 1u);
  const std::string emojiSixty = family + std::string(59, 'y');
  const std::string emojiSixtyOne = family + std::string(60, 'y');
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {sixty, "the command \u201c" + sixty + "\u201d"},
      // A long one keeps its end: nothing is tucked away past the cut.
      {sixtyOne, "the command \u201c" + std::string(40, 'x') + " \u2026 4 more characters \u2026 " +
                     std::string(17, 'x') + "\u201d"},
      // The joiners inside the family are zero-width, so they are marked like any hidden one.
      {emojiSixty, "the command \u201c" + kestrove_core::text::visible(emojiSixty) + "\u201d"},
      {emojiSixtyOne, "the command \u201c" + kestrove_core::text::visible(family) +
                          std::string(39, 'y') + " \u2026 4 more characters \u2026 " +
                          std::string(17, 'y') + "\u201d"},
      // Hidden characters are shown as marks.
      {"ls\x1b[2K\rrm -rf ~", "the command \u201cls\u27e8ESC\u27e9[2K\u27e8CR\u27e9rm -rf ~\u201d"},
      {"  ~/.ssh/id_rsa\n", "the file ~/.ssh/id_rsa"},
      {"/etc/hosts", "the file /etc/hosts"},
      {"git push", "the command \u201cgit push\u201d"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(V3Feed::what(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace KestroveProtocol
