#include "mcp_wrap/entry.hpp"

#include <gtest/gtest.h>

namespace kestrove::mcp_wrap {
namespace {

using Args = std::vector<std::string>;

TEST(McpEntry, WrappedFormIsRecognised) {
  const std::string exe = "/opt/k/bin/kestrove-1.2";
  EXPECT_EQ(proxy_argv("fs", "npx", {"-y", "pkg"}),
            (Args{"mcp-proxy", "--name", "fs", "--", "npx", "-y", "pkg"}));
  EXPECT_FALSE(split_proxy_argv({"mcp-proxy", "--name", "fs", "--"}));
  EXPECT_FALSE(split_proxy_argv({"mcp-proxy", "--name", "fs", "-", "npx"}));
  auto inner = split_proxy_argv({"mcp-proxy", "--name", "x", "--", "npx", "a"});
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->first, "npx");
  EXPECT_EQ(inner->second, Args{"a"});

  const Args wrapped = {"mcp-proxy", "--name", "fs", "--", "npx"};
  struct Case {
    const char* command;
    bool want;
  } cases[] = {{"kestrove", true},
               {"/usr/bin/kestrove", true},
               {"C/kestrove.exe", true},
               {"/usr/bin/kestrove2", false},
               {"/opt/k/bin/kestrove-1.2", true},  // running program
               {"node", false}};
  for (const Case& c : cases)
    EXPECT_EQ(is_wrapped_proxy(c.command, wrapped, exe), c.want) << c.command;
  EXPECT_FALSE(is_wrapped_proxy("kestrove", {"serve"}, exe));
}

TEST(McpEntry, RemoteTest) {
  struct Case {
    std::optional<std::string> type;
    bool url, command, want;
  } cases[] = {
      {"SSE", false, true, true},
      {"Streamable-HTTP", false, true, true},
      {"streamable_http", false, false, true},
      {"stdio", true, false, false},
      {std::nullopt, true, false, true},
      {std::nullopt, true, true, false},
      {"", true, false, true},
      {"websocket", false, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_http_or_sse(c.type, c.url, c.command), c.want) << c.type.value_or("<none>");
  }
}

TEST(McpEntry, RewriteRule) {
  const std::string exe = "/opt/kestrove";
  auto fresh = rewrite_entry("fs", "npx", {"-y"}, exe, false);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->command, exe);
  EXPECT_EQ(fresh->args, (Args{"mcp-proxy", "--name", "fs", "--", "npx", "-y"}));
  // Current: nothing to do; moved program or renamed key: exactly one layer again.
  EXPECT_FALSE(rewrite_entry("fs", exe, fresh->args, exe, false));
  auto moved = rewrite_entry("fs", "/old/kestrove", fresh->args, exe, false);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->args, fresh->args);
  auto renamed = rewrite_entry("files", exe, fresh->args, exe, false);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->args, (Args{"mcp-proxy", "--name", "files", "--", "npx", "-y"}));
  auto back = rewrite_entry("fs", exe, fresh->args, exe, true);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->command, "npx");
  EXPECT_EQ(back->args, Args{"-y"});
  EXPECT_FALSE(rewrite_entry("fs", "npx", {}, exe, true));
}

}  // namespace
}  // namespace kestrove::mcp_wrap
