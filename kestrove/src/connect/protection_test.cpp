// The four status commands through the built program under one private home: each says the
// same about which AI apps are protected.
#include "connect/protection.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>

#include "agents/testing.hpp"
#include "integration/testing.hpp"
#include "kestrove_core/json/read.hpp"

namespace kestrove::connect {
namespace protection_testing {

using install::testing::private_env;
using install::testing::Result;
using install::testing::run_argv;
using install::testing::TempHome;
using install::testing::write;
using Json = kestrove_core::json::Json;

class ProtectionReading : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    std::filesystem::create_directories(home_ / "Apps");
  }
  Result run(std::vector<std::string> args) const {
    std::vector<std::string> argv = private_env(home_.path());
    argv.push_back("KESTROVE_APPS_ROOT=" + (home_ / "Apps"));
    argv.push_back(KESTROVE_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    return run_argv(argv);
  }
  Json json(std::vector<std::string> args) const {
    Result r = run(std::move(args));
    auto doc = kestrove_core::json::parse_strict(r.out);
    EXPECT_TRUE(doc) << r.out << r.err;
    return doc ? *doc : Json();
  }
  TempHome home_;
};

// Claude Code connected, Cursor disconnected by the person, Zed connected with its switch off,
// Codex not installed.
TEST_F(ProtectionReading, TheFourStatusCommandsAgree) {
  write(home_ / ".claude/settings.json", "{}");
  std::filesystem::create_directories(home_ / ".cursor");
  agents::testing::bundle(home_ / "Apps", "Zed.app",
                          agents::testing::plist({{"CFBundleIdentifier", "dev.zed.Zed"}}));
  ASSERT_EQ(run({"connect", "--consent"}).status, 0);
  ASSERT_EQ(run({"connect", "--disconnect", "cursor"}).status, 0);
  ASSERT_EQ(run({"protect", "set", "zed", "--off"}).status, 0);

  const std::string reading =
      "Protected (2): Claude Code, Zed.\n"
      "Installed, not protected (1): Cursor (disconnected by you).\n"
      "Not installed: 20 of the AI apps Tessiva Kestrove knows (`kestrove protect list` names "
      "them).\n";
  Result status = run({"connect", "--status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("\n" + reading), std::string::npos) << status.out;
  Result agents = run({"agents"});
  EXPECT_EQ(agents.status, 0) << agents.err;
  EXPECT_NE(agents.out.find(reading), std::string::npos) << agents.out;
  EXPECT_EQ(agents.out.find("No scan yet"), std::string::npos) << agents.out;
  Result doctor = run({"doctor"});
  std::string doctor_line = reading;
  for (std::size_t at; (at = doctor_line.find(".\n")) != std::string::npos;) {
    doctor_line.replace(at, 2, at + 2 == doctor_line.size() ? "\n" : "; ");
  }
  EXPECT_NE(doctor.out.find("] AI apps: " + doctor_line), std::string::npos) << doctor.out;

  Result list = run({"protect", "list"});
  EXPECT_EQ(list.status, 0) << list.err;
  for (const char* line :
       {"  [protected]     claude-code  Claude Code\n", "  [disconnected]  cursor  Cursor\n",
        "  [not installed] codex-cli  Codex CLI\n",
        "  [protected]     zed  Zed  (switched off in your list)\n"}) {
    EXPECT_NE(list.out.find(line), std::string::npos) << line << list.out;
  }
  EXPECT_EQ(list.out.find("[on]"), std::string::npos) << list.out;

  // The JSON forms carry the same state per app.
  std::map<std::string, std::string> listed, doctored, agented;
  const Json list_json = json({"protect", "list", "--json"});
  const Json doctor_json = json({"doctor", "--json"});
  const Json agents_json = json({"agents", "--json"});
  for (const Json& row : list_json) {
    listed[row["id"].get<std::string>()] = row["state"].get<std::string>();
  }
  for (const Json& row : doctor_json["protection"]["apps"]) {
    doctored[row["id"].get<std::string>()] = row["state"].get<std::string>();
  }
  for (const Json& row : agents_json["data"]["protection"]) {
    agented[row["id"].get<std::string>()] = row["state"].get<std::string>();
  }
  EXPECT_EQ(listed.size(), 23u);
  EXPECT_EQ(listed["claude-code"], "protected");
  EXPECT_EQ(listed["cursor"], "disconnected");
  EXPECT_EQ(listed["codex-cli"], "not installed");
  EXPECT_EQ(listed, doctored);
  EXPECT_EQ(listed, agented);

  // Connected again by hand, Cursor is protected again, whatever the person chose before.
  ASSERT_EQ(run({"install", "--cursor"}).status, 0);
  EXPECT_NE(run({"connect", "--status"}).out.find("Protected (3): Claude Code, Zed, Cursor.\n"),
            std::string::npos);
}

}  // namespace protection_testing
}  // namespace kestrove::connect
