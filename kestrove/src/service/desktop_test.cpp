// Notices through a stand-in notification service on a private session bus, the terminal when
// none answers, and the opener.
#include "service/desktop.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "kestrove_platform/process.hpp"
#include "testing/child.hpp"
#include "undo/testing.hpp"

namespace kestrove::service {
namespace {

namespace fs = std::filesystem;
using undo::testing::read_file;
using undo::testing::ScopedEnv;
using undo::testing::TempDir;
using undo::testing::write_file;

TEST(DesktopNotice, ArgumentsAreExactGVariantTextAndTheBodyIsPlain) {
  EXPECT_EQ(gvariant_string("a \"b\" \\ c\n'"), "\"a \\\"b\\\" \\\\ c\\u000a'\"");
  EXPECT_EQ(notice_body("<b>x</b> & y"), "&lt;b&gt;x&lt;/b&gt; &amp; y");
  auto argv = notice_command("Tessiva Kestrove · Today", "3 <blocked>");
  ASSERT_EQ(argv.size(), 17u);
  EXPECT_EQ(argv[12], "\"Tessiva Kestrove · Today\"");
  EXPECT_EQ(argv[13], "\"3 &lt;blocked&gt;\"");
}

class DesktopNoticeBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0 || ::access("/usr/bin/gdbus", X_OK) != 0 ||
        !fs::exists("/usr/lib/python3/dist-packages/dbusmock")) {
      GTEST_SKIP() << "dbus-daemon, gdbus or python3-dbusmock is not installed (scripts/setup)";
    }
    address_ = "unix:path=" + (dir_ / "bus");
    auto bus = kestrove_platform::run_capture({"/usr/bin/dbus-daemon", "--session", "--fork",
                                               "--address=" + address_, "--print-pid=1"});
    ASSERT_TRUE(bus && bus->exit_status == 0);
    bus_pid_ = std::atoi(bus->out.c_str());
    env_.set("DBUS_SESSION_BUS_ADDRESS", address_);
    auto mock = kestrove_platform::start_background(
        {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"},
        {"DBUS_SESSION_BUS_ADDRESS=" + address_, "PATH=/usr/bin:/bin"});
    ASSERT_TRUE(mock);
    mock_pid_ = *mock;
    ASSERT_TRUE(testing::eventually([&] { return !calls().empty(); }));
  }
  void TearDown() override {
    if (mock_pid_ > 0) kestrove_platform::end_child(mock_pid_, std::chrono::seconds(2));
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
  }
  // The calls the stand-in service received, as gdbus prints them.
  std::string calls() {
    auto r = kestrove_platform::run_capture(
        {"env", "LC_ALL=C.UTF-8", "gdbus", "call", "--session", "--dest",
         "org.freedesktop.Notifications", "--object-path", "/org/freedesktop/Notifications",
         "--method", "org.freedesktop.DBus.Mock.GetCalls"});
    return r && r->exit_status == 0 ? r->out : "";
  }

  TempDir dir_;
  ScopedEnv env_;
  std::string address_;
  int bus_pid_ = 0;
  int mock_pid_ = 0;
};

TEST_F(DesktopNoticeBus, ANoticeReachesTheNotificationServiceAndOtherwiseTheTerminal) {
  env_.set("LC_ALL", "C");  // the program's own locale may not be UTF-8
  std::ostringstream terminal;
  show_notice("Tessiva Kestrove · Today", "2 blocked <script> & \"more\"", terminal);
  EXPECT_EQ(terminal.str(), "");
  std::string got = calls();
  EXPECT_NE(got.find("'Notify', [<'Tessiva Kestrove'>, <uint32 0>, <''>, "
                     "<'Tessiva Kestrove · Today'>, <'2 blocked &lt;script&gt; &amp; \"more\"'>"),
            std::string::npos)
      << got;

  env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "nobody"));
  show_notice("Tessiva Kestrove", "a watched file changed", terminal);
  EXPECT_EQ(terminal.str(), "Tessiva Kestrove: a watched file changed\n");
}

TEST(DesktopOpener, XdgOpenGetsTheAddressAndItsFailureIsReported) {
  TempDir dir;
  ScopedEnv env;
  write_file(dir / "bin/xdg-open", "#!/bin/sh\necho \"$@\" >> \"$OPEN_LOG\"\nexit \"$OPEN_EXIT\"\n");
  fs::permissions(dir / "bin/xdg-open", fs::perms::owner_all);
  env.set("PATH", (dir / "bin") + ":/usr/bin:/bin");
  env.set("OPEN_LOG", dir / "open.log");
  env.set("OPEN_EXIT", "0");
  EXPECT_TRUE(open_with_desktop("http://127.0.0.1:8791/#t=abc"));
  env.set("OPEN_EXIT", "3");
  EXPECT_FALSE(open_with_desktop("/home/me/folder"));
  EXPECT_EQ(read_file(dir / "open.log"), "http://127.0.0.1:8791/#t=abc\n/home/me/folder\n");
  env.set("PATH", dir / "empty");
  EXPECT_FALSE(open_with_desktop("http://127.0.0.1:8791/"));
}

}  // namespace
}  // namespace kestrove::service
