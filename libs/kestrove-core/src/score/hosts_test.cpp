#include "kestrove_core/score/hosts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrove_core::score::features {
namespace {

TEST(Hosts, FromToken) {
  struct Row {
    const char* token;
    std::optional<std::string> host;
  };
  const Row rows[] = {
      {"https://User:Secret@Example.COM:8443/a/b?c=d", "example.com"},
      {"http://[::1]:8080/x", "::1"},
      {"[::1]:22", "::1"},
      {"ftp://a.example://b.example/x", "a.example"},
      {"s3://", std::nullopt},
      {"https://@/x", std::nullopt},
      {"https://[]/", ""},
      {"host:22", "host"},
      {"Host.Example:65535", "host.example"},
      {"host:123456", std::nullopt},  // not a port, no path: the whole token has no dot
      {"host:dir/file", "host"},
      {"me@build.example:src/app.tar", std::nullopt},  // "@" is not a host character
      {"host:file", std::nullopt},
      {"host://x", "x"},
      {"a/b:c/d", std::nullopt},
      {"main.py", "main.py"},
      {"  Example.org \t", "example.org"},
      {"localhost", "localhost"},
      {"LOCALHOST", "localhost"},
      {"10.0.0.1", "10.0.0.1"},
      {"fe80::1", "fe80::1"},
      {"plainword", std::nullopt},
      {"-v", std::nullopt},
      {"--url=https://x.example", std::nullopt},
      {"@file", std::nullopt},
      {"", std::nullopt},
      {"caf\xC3\xA9.example", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(host_from_token(row.token), row.host) << row.token;
}

TEST(Hosts, KnownHosts) {
  struct Row {
    const char* host;
    bool known;
  };
  const Row rows[] = {
      {"localhost", true},
      {"ip6-localhost", true},
      {"LocalHost.LocalDomain", true},
      {"printer.local", true},
      {"app.localhost", true},
      {"[::1]", true},
      {"::1", true},
      {"127.0.0.1", true},
      {"127.255.1.2", true},
      {"0.1.2.3", true},
      {"10.9.8.7", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.32.0.1", false},
      {"169.254.1.1", true},
      {"192.168.1.10", true},
      {"192.169.1.10", false},
      {"203.0.113.5", false},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", false},
      {"fd00::5", true},
      {"fc00::1", true},
      {"fe00::1", false},
      {"::", false},
      {"2001:db8::1", false},
      {"010.0.0.1", false},
      {"example.com", false},
      {"", false},
      {"local", false},
  };
  for (const Row& row : rows) EXPECT_EQ(is_known_host(row.host), row.known) << row.host;
}

TEST(Hosts, Authority) {
  EXPECT_EQ(host_from_authority("a@b@Host:1"), "host");
  EXPECT_EQ(host_from_authority("[FE80::1"), "fe80::1");
  EXPECT_EQ(host_from_authority(":80"), std::nullopt);
  EXPECT_EQ(host_from_authority(""), std::nullopt);
  EXPECT_TRUE(looks_like_host("a-b_c.d:1"));
  EXPECT_FALSE(looks_like_host("a b"));
  EXPECT_FALSE(looks_like_host("a/b"));
  EXPECT_FALSE(looks_like_host(""));
}

}  // namespace
}  // namespace kestrove_core::score::features
