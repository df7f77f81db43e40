// The notifier against a stand-in notification service on a private session bus.
#include "KestroveBar/DBusNotifier.hpp"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QProcess>
#include <filesystem>

#include "BarTestSupport.hpp"

namespace KestroveBar {
namespace {

using namespace KestroveBar::testing;

const char* kMockPython = "/usr/bin/python3";

class DBusNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/dbus-daemon") ||
        !std::filesystem::exists("/usr/lib/python3/dist-packages/dbusmock")) {
      GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not installed (scripts/setup)";
    }
    bus.start("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus.waitForReadyRead(5000));
    address = QString::fromUtf8(bus.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", address);
    mock.setProcessEnvironment(env);
    mock.start(kMockPython, {"-m", "dbusmock", "--template", "notification_daemon"});
    ASSERT_TRUE(mock.waitForStarted(5000));
    // The notifier uses the session bus, so it must meet ours before its first use.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    ASSERT_TRUE(waitFor(
        [] {
          auto bus = QDBusConnection::sessionBus();
          return bus.isConnected() &&
                 bus.interface()->isServiceRegistered("org.freedesktop.Notifications").value();
        },
        10000));
  }
  void TearDown() override {
    mock.kill();
    mock.waitForFinished(2000);
    bus.kill();
    bus.waitForFinished(2000);
  }

  // The Notify calls the stand-in service received: (replaces_id, summary, body) each.
  std::vector<std::tuple<uint, QString, QString>> notifyCalls() {
    auto call = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                               "/org/freedesktop/Notifications",
                                               "org.freedesktop.DBus.Mock", "GetCalls");
    QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    std::vector<std::tuple<uint, QString, QString>> out;
    if (reply.arguments().isEmpty()) return out;
    const QDBusArgument calls = reply.arguments().at(0).value<QDBusArgument>();
    calls.beginArray();
    while (!calls.atEnd()) {
      qulonglong when;
      QString method;
      QVariantList args;
      calls.beginStructure();
      calls >> when >> method >> args;
      calls.endStructure();
      if (method == "Notify" && args.size() >= 5) {
        out.emplace_back(args[1].toUInt(), args[3].toString(), args[4].toString());
      }
    }
    calls.endArray();
    return out;
  }

  QProcess bus, mock;
  QString address;
};

TEST_F(DBusNotifierTest, RepeatedIdentifierReplacesAndBodiesAreEscaped) {
  DBusNotifier notifier;
  notifier.post(KestroveNotifications::dailyBlock(2));
  auto first = notifier.shownId("daily-block");
  ASSERT_NE(first, 0u);
  notifier.post(KestroveNotifications::dailyBlock(3));
  EXPECT_EQ(notifier.shownId("daily-block"), first);

  auto r = request("r1");
  r.reasonUser = "<b>rm</b> & friends";
  notifier.post(KestroveNotifications::ask(r));
  EXPECT_NE(notifier.shownId("ask-r1"), first);

  auto calls = notifyCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(std::get<0>(calls[0]), 0u);
  EXPECT_EQ(std::get<0>(calls[1]), first);
  EXPECT_EQ(std::get<1>(calls[1]), "Something was blocked");
  EXPECT_EQ(std::get<2>(calls[1]), "Tessiva Kestrove blocked 3 risky actions today.");
  EXPECT_EQ(std::get<0>(calls[2]), 0u);
  EXPECT_EQ(std::get<2>(calls[2]), "&lt;b&gt;rm&lt;/b&gt; &amp; friends");
}

TEST(Notices, Texts) {
  struct Case {
    const char* name;
    Notice notice;
    Notice expected;
  };
  auto quiet = request("r2");
  quiet.reasonUser.clear();
  // A long action keeps its end; an escape sequence in it is shown as marks.
  auto planted = request("r3");
  planted.reasonUser.clear();
  planted.actionSummary = "echo " + std::string(400, 'a') + "\x1b[2K; sudo rm -rf /srv";
  const Case cases[] = {
      {"ask falls back to the summary",
       KestroveNotifications::ask(quiet),
       {"ask-r2", "Needs your answer", "sudo ls"}},
      {"ask of a long action with an escape sequence",
       KestroveNotifications::ask(planted),
       {"ask-r3", "Needs your answer",
        "echo " + std::string(155, 'a') + " … 187 more characters … " + std::string(58, 'a') +
            "⟨ESC⟩[2K; sudo rm -rf /srv"}},
      {"daily block of 0",
       KestroveNotifications::dailyBlock(0),
       {"daily-block", "Something was blocked", "Tessiva Kestrove blocked a risky action today."}},
      {"daily block of 1",
       KestroveNotifications::dailyBlock(1),
       {"daily-block", "Something was blocked", "Tessiva Kestrove blocked a risky action today."}},
      {"daily block of 2",
       KestroveNotifications::dailyBlock(2),
       {"daily-block", "Something was blocked", "Tessiva Kestrove blocked 2 risky actions today."}},
      {"now protecting",
       KestroveNotifications::nowProtecting("Cursor"),
       {"now-protecting-Cursor", "Tessiva Kestrove", "Now protecting Cursor"}},
      {"network",
       KestroveNotifications::networkDeny(),
       {"ne-deny", "Network filter blocked a site",
        "An AI app was stopped from opening a blocked or unknown website."}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.notice, c.expected) << c.name;
}

}  // namespace
}  // namespace KestroveBar
