// A record handed over the socket may claim any session and approver: one in the flight
// recorder's name is refused, since a recorder line vouches for an undo entry.
#include <gtest/gtest.h>

#include "daemon/record_relay.hpp"
#include "kestrove_audit/entry.hpp"
#include "kestrove_audit/verify.hpp"
#include "undo/binding.hpp"
#include "undo/testing.hpp"

namespace kestrove::daemon {
namespace record_relay_recorder_test {

using undo::testing::ScopedEnv;
using undo::testing::TempDir;

TEST(RecordRelay, ARecordInTheFlightRecordersNameIsRefused) {
  TempDir dir;
  ScopedEnv env;
  env.set("HOME", dir / "home");
  env.set("KESTROVE_STATE_DIR", dir / "state");
  undo::Entry planted;
  planted.id = "1700000000-abcdef";
  planted.cwd = dir / "home";
  auto line = [&](std::string_view session, std::string_view approver) {
    auto action = undo::recorder_action(planted);
    action.context.session_id = std::string(session);
    auto e = kestrove_audit::entry::AuditEntry::now(action, undo::recorder_decision(), approver,
                                                    kestrove_audit::entry::kZeroHash);
    EXPECT_TRUE(e);
    return kestrove_ipc::protocol::AuditAppend{*kestrove_audit::entry::to_line(*e), std::nullopt};
  };
  auto relay = record_relay(dir / "home");
  for (auto [session, approver] : {std::pair{"recorder", "recorder"}, std::pair{"s1", "recorder"},
                                   std::pair{"recorder", "policy"}}) {
    SCOPED_TRACE(std::string(session) + " " + approver);
    auto refused = relay(line(session, approver));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the record claims to be the flight recorder's");
  }
  ASSERT_TRUE(relay(line("s1", "policy")));
  auto lines = kestrove_audit::verify::verified_entries(dir / "state");
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_EQ(lines->front().session, "s1");
}

}  // namespace record_relay_recorder_test
}  // namespace kestrove::daemon
