// The environment seam: empty counts as unset; the home folder falls back to the account's.

#include "KestroveProtocol/Env.hpp"

#include <gtest/gtest.h>

namespace KestroveProtocol {
namespace {

TEST(EnvTest, EmptyCountsAsUnset) {
  auto env = Env::fixed({{"KESTROVE_SOCK", ""}, {"KESTROVE_BIN", "/x/kestrove"}}, "/Users/me");
  EXPECT_EQ(env.raw("KESTROVE_SOCK"), "");
  EXPECT_FALSE(env.value("KESTROVE_SOCK"));
  EXPECT_EQ(env.value("KESTROVE_BIN"), "/x/kestrove");
  EXPECT_FALSE(env.raw("MISSING"));
}

TEST(EnvTest, HomeFallsBackToTheAccount) {
  EXPECT_EQ(Env::fixed({{"HOME", "/h"}}, "/acct").home(), "/h");
  EXPECT_EQ(Env::fixed({{"HOME", ""}}, "/acct").home(), "/acct");
  EXPECT_EQ(Env::fixed({}, "/acct").home(), "/acct");
  // The real account always has a home folder in the user database.
  EXPECT_FALSE(Env::process().accountHome().empty());
}

}  // namespace
}  // namespace KestroveProtocol
