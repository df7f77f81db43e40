#include "approve/keys.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

namespace kestrove::approve {
namespace {

using V = kestrove_ipc::protocol::ApprovalVerdict;

// The verdict read from `typed`, arriving as one burst.
tl::expected<V, std::string> after_typing(const std::string& typed) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_EQ(::write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  ::close(fds[1]);
  auto got = read_verdict_key_from(fds[0]);
  ::close(fds[0]);
  return got;
}

TEST(Keys, OnlyTheVerdictKeysAndEscapeCount) {
  struct Case {
    const char* name;
    std::string typed;
    V verdict;
  };
  std::vector<Case> cases = {
      {"a", "a", V::AllowOnce},
      {"s", "s", V::AllowSession},
      {"A", "A", V::AlwaysAllow},
      {"d", "d", V::Deny},
      {"x and Enter are ignored", "x\r\na", V::AllowOnce},
      {"an arrow key is not Escape", "\x1b[As", V::AllowSession},
      {"upper-case D is no key", "DA", V::AlwaysAllow},
      {"Escape alone denies", "\x1b", V::Deny},
  };
  for (const auto& c : cases) {
    auto got = after_typing(c.typed);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.verdict) << c.name;
  }
  // The keys run out before a verdict: a read error, not a made-up answer.
  EXPECT_FALSE(after_typing("xyz").has_value());
}

}  // namespace
}  // namespace kestrove::approve
