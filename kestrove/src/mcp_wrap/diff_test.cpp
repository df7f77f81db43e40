#include "mcp_wrap/diff.hpp"
#include "kestrove_platform/testing/cpu_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace kestrove::mcp_wrap {
namespace {

// The plain full-table walk, as the reference the bounded-memory walk must match exactly.
std::string reference_diff(const std::string& path, const std::vector<std::string>& a,
                           const std::vector<std::string>& b) {
  std::size_t m = a.size(), n = b.size();
  std::vector<std::vector<std::uint64_t>> t(m + 1, std::vector<std::uint64_t>(n + 1, 0));
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      t[i + 1][j + 1] = a[i] == b[j] ? t[i][j] + 1 : std::max(t[i][j + 1], t[i + 1][j]);
    }
  }
  std::vector<std::string> rec;
  std::size_t i = m, j = n;
  while (i > 0 && j > 0) {
    if (a[i - 1] == b[j - 1]) {
      rec.push_back(" " + a[--i]);
      --j;
    } else if (t[i - 1][j] >= t[i][j - 1]) {
      rec.push_back("-" + a[--i]);
    } else {
      rec.push_back("+" + b[--j]);
    }
  }
  while (i > 0) rec.push_back("-" + a[--i]);
  while (j > 0) rec.push_back("+" + b[--j]);
  std::string out = "--- " + path + "\n+++ " + path + "\n@@ -1," + std::to_string(m) + " +1," +
                    std::to_string(n) + " @@\n";
  for (auto it = rec.rbegin(); it != rec.rend(); ++it) out += *it + "\n";
  return out;
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

TEST(UnifiedDiff, Cases) {
  struct Case {
    const char* name;
    std::string old_text, new_text, want;
  };
  const std::string h = "--- /c.json\n+++ /c.json\n";
  const Case cases[] = {
      {"middle line replaced", "A\nX\nB\n", "A\nY\nB\n", h + "@@ -1,3 +1,3 @@\n A\n+Y\n-X\n B\n"},
      {"empty old", "", "a\nb\nc\nd\n", h + "@@ -1,0 +1,4 @@\n+a\n+b\n+c\n+d\n"},
      {"deleted file", "a\nb", "", h + "@@ -1,2 +1,0 @@\n-a\n-b\n"},
      {"no final line feed counts", "a\nb", "a\nb\n", h + "@@ -1,2 +1,2 @@\n a\n b\n"},
      {"crlf equals lf", "a\r\nb\r\n", "a\nc\n", h + "@@ -1,2 +1,2 @@\n a\n+c\n-b\n"},
      {"two for two", "p\nq\n", "r\ns\n", h + "@@ -1,2 +1,2 @@\n+r\n+s\n-p\n-q\n"},
      {"invalid utf-8 shown replaced", "\xff\n", "\xff\n", h + "@@ -1,1 +1,1 @@\n \xEF\xBF\xBD\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unified_diff("/c.json", c.old_text, c.new_text), c.want) << c.name;
  }
}

// Trimming and the bounded table must give the very record of the full table, including
// the order of equal lines around the trimmed prefix and suffix.
TEST(UnifiedDiff, MatchesFullTableOnRandomInputs) {
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    auto make = [&] {
      std::vector<std::string> lines(rng() % 12);
      for (auto& line : lines) line = std::string(1, char('A' + rng() % 3));
      return lines;
    };
    std::vector<std::string> a = make(), b = make();
    if (round % 3 == 0) {  // shared prefixes and suffixes exercise the trimming
      std::vector<std::string> p = make(), s = make();
      a.insert(a.begin(), p.begin(), p.end());
      b.insert(b.begin(), p.begin(), p.end());
      a.insert(a.end(), s.begin(), s.end());
      b.insert(b.end(), s.begin(), s.end());
    }
    ASSERT_EQ(unified_diff("f", join(a), join(b)), reference_diff("f", a, b)) << "old:\n"
                                                                              << join(a) << "new:\n"
                                                                              << join(b);
  }
}

// A large client file: 20,000 lines with a wrap-sized change takes well under the memory
// and time a full table would (gigabytes), and a wholly rewritten large file stays bounded.
TEST(UnifiedDiff, LargeFilesStayBounded) {
  std::vector<std::string> a;
  for (int i = 0; i < 20000; ++i)
    a.push_back("    \"key" + std::to_string(i) + "\": " + std::to_string(i) + ",");
  std::vector<std::string> b = a;
  b[10000] = "    \"command\": \"/usr/bin/kestrove\",";
  b.insert(b.begin() + 10001, "    \"args\": [\"mcp-proxy\"],");
  using Cpu = kestrove_platform::testing::ProcessCpuClock;
  auto start = Cpu::now();
  std::string d = unified_diff("big", join(a), join(b));
  EXPECT_LT(Cpu::now() - start, std::chrono::seconds(2));
  EXPECT_NE(d.find("@@ -1,20000 +1,20001 @@\n"), std::string::npos);
  EXPECT_NE(d.find("\n+    \"args\": [\"mcp-proxy\"],\n"), std::string::npos);

  std::vector<std::string> c;
  for (int i = 0; i < 3000; ++i) c.push_back("other" + std::to_string(i % 50));
  std::vector<std::string> small(a.begin(), a.begin() + 3000);
  EXPECT_EQ(unified_diff("f", join(small), join(c)), reference_diff("f", small, c));
}

}  // namespace
}  // namespace kestrove::mcp_wrap
