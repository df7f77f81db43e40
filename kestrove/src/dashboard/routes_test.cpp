// The local action routes in-process, where the immutable flag can be a stand-in.
#include "dashboard/routes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "activity/alerts.hpp"
#include "activity/rules.hpp"
#include "kestrove_platform/fake_file_flags.hpp"
#include "undo/testing.hpp"

namespace kestrove::dashboard {
namespace {

using undo::testing::TempDir;
using undo::testing::write_file;

class DashboardRoutes : public ::testing::Test {
 protected:
  std::optional<Answer> post(const std::string& path) {
    Request r;
    r.method = "POST";
    r.path = path;
    r.host = "127.0.0.1:8791";
    r.token = std::string(48, 'a');
    return route(r, Context{home_.path(), 8791, std::string(48, 'a'), nullptr});
  }
  std::string body(const std::string& path) {
    auto a = post(path);
    return a ? a->status + " " + a->body : "<unanswered>";
  }

  TempDir home_;
  kestrove_platform::FakeImmutableFlags flags_;
};

TEST_F(DashboardRoutes, LockBlockAndAlertActions) {
  const std::string file = home_ / "my notes.txt";
  write_file(file, "x");
  const std::string ok = R"(200 OK {"ok":true})";
  EXPECT_EQ(body("/api/act/lock?value=" + home_.path() + "%2Fmy%20notes.txt"), ok);
  EXPECT_EQ(flags_.get(file), true);
  EXPECT_EQ(activity::rule_descriptions(home_.path(), activity::kLockIdPrefix,
                                        activity::kLockDescriptionPrefix),
            std::set<std::string>{file});
  EXPECT_EQ(body("/api/act/unlock?value=" + home_.path() + "/my+notes.txt"), ok);
  EXPECT_EQ(flags_.get(file), false);

  EXPECT_EQ(body("/api/act/block?value=curl+evil.example"), ok);
  EXPECT_EQ(activity::rule_descriptions(home_.path(), activity::kBlockIdPrefix,
                                        activity::kBlockDescriptionPrefix)
                .size(),
            1u);
  EXPECT_EQ(body("/api/act/unblock?value=curl%20evil.example"), ok);
  EXPECT_TRUE(activity::rule_descriptions(home_.path(), activity::kBlockIdPrefix,
                                          activity::kBlockDescriptionPrefix)
                  .empty());

  // The first piece that names the key counts; `kind` is read the same way.
  EXPECT_EQ(body("/api/act/alert?kind=command&value=npm+publish&value=other"), ok);
  EXPECT_EQ(activity::watches(home_.path()).size(), 1u);
  EXPECT_EQ(activity::watches(home_.path())[0].kind, "command");
  EXPECT_EQ(body("/api/act/unalert?kind=command&value=npm+publish"), ok);
  EXPECT_TRUE(activity::watches(home_.path()).empty());

  // Failures are JSON errors with their causes, status 200.
  const std::string missing = body("/api/act/lock?value=" + home_.path() + "/gone");
  EXPECT_EQ(missing.rfind(R"(200 OK {"error":")", 0), 0u) << missing;
  EXPECT_NE(missing.find("gone"), std::string::npos) << missing;
  EXPECT_EQ(body("/api/act/clear?x=1"), ok);
}

TEST_F(DashboardRoutes, FileValuesThatAreNotFullPathsAreRefused) {
  // Relative values would be taken against the dashboard's own working folder.
  struct Case {
    const char* query;
    const char* shown;
  };
  const Case cases[] = {
      {"lock?value=..%2F..%2Fetc%2Fpasswd", "../../etc/passwd"},
      {"unlock?value=..%2F..%2Fetc%2Fpasswd", "../../etc/passwd"},
      {"lock?value=notes.txt", "notes.txt"},
      {"lock?value=~%2F.ssh%2Fconfig", "~/.ssh/config"},
      {"alert?kind=path&value=src", "src"},
  };
  for (const Case& c : cases) {
    const std::string refusal = std::string(c.shown) + " is not a full path (it must start with /)";
    EXPECT_EQ(body(std::string("/api/act/") + c.query), "200 OK {\"error\":\"" + refusal + "\"}")
        << c.query;
  }
  EXPECT_FALSE(flags_.flagged("/etc/passwd"));
  EXPECT_FALSE(std::filesystem::exists(activity::policy_path(home_.path())));
  EXPECT_TRUE(activity::watches(home_.path()).empty());
  // A command to block or watch is no path and stays accepted.
  EXPECT_EQ(body("/api/act/alert?kind=command&value=npm+publish"), R"(200 OK {"ok":true})");
}

}  // namespace
}  // namespace kestrove::dashboard

namespace kestrove::dashboard {
namespace {

// The page names the computer it runs on in the desktop's words, for its owner and for the
// readers of a shared link alike.
TEST(DashboardPage, WordsFollowTheDesktop) {
  undo::testing::ScopedEnv env;
  env.set("KESTROVE_DESKTOP", "macos");
  EXPECT_NE(page_for(true).find("This page runs on your Mac only."), std::string::npos);
  EXPECT_NE(page_for(false).find("encrypted on the owner's Mac"), std::string::npos);
  env.set("KESTROVE_DESKTOP", "freedesktop");
  // Whole words: the font stack's "BlinkMacSystemFont" is no text a person reads.
  const std::regex mac_words(R"(\b(Mac|macOS|Apple)\b)");
  for (bool local : {true, false}) {
    const std::string page = page_for(local);
    std::smatch found;
    EXPECT_FALSE(std::regex_search(page, found, mac_words))
        << found.str() << " in the page at " << found.position() << ", local " << local;
  }
  EXPECT_NE(page_for(true).find("This page runs on your computer only."), std::string::npos);
  EXPECT_NE(page_for(false).find("encrypted on the owner's computer"), std::string::npos);
}

}  // namespace
}  // namespace kestrove::dashboard
