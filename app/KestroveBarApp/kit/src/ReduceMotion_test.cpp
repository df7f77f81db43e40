// The reduce-motion switch read from a stand-in settings portal on a private session bus.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <filesystem>

#include "KestroveKit/Motion.hpp"

namespace KestroveKit {
namespace {

// Polls the condition about every 20 ms, handling Qt events in between. The condition is tested
// before the clock, so it runs at least once even with a zero limit, and one that comes true
// during the last sleep still counts.
bool waitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents();
    QThread::msleep(20);
  }
  return true;
}

// Each case runs in a process of its own (the session bus is chosen once per process).
TEST(ReduceMotion, FollowsThePortalsAnimationSwitch) {
  if (!std::filesystem::exists("/usr/bin/dbus-daemon") ||
      !std::filesystem::exists("/usr/lib/python3/dist-packages/dbusmock")) {
    GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not installed (scripts/setup)";
  }
  QProcess bus;
  // Without forking, the daemon stays the direct child that kill() reaches below. It prints its
  // address on standard output, where the next lines read it.
  bus.start("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"});
  ASSERT_TRUE(bus.waitForReadyRead(5000));
  QString address = QString::fromUtf8(bus.readLine()).trimmed();
  // This has to come before the first use of the session bus, since Qt shares one connection for
  // the whole process.
  qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

  // A bus without the portal: motion allowed.
  EXPECT_FALSE(reduceMotion());

  QProcess mock;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DBUS_SESSION_BUS_ADDRESS", address);
  mock.setProcessEnvironment(env);
  mock.start("/usr/bin/python3",
             {"-m", "dbusmock", "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
              "org.freedesktop.portal.Settings"});
  ASSERT_TRUE(mock.waitForStarted(5000));
  // A started Python process has not necessarily claimed its bus name yet, so calls wait until the
  // name is registered.
  ASSERT_TRUE(waitFor(
      [] {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(
            "org.freedesktop.portal.Desktop");
      },
      10000));
  // Installs the body of the portal's Read method, which takes two strings and returns a variant.
  // The code is Python run by the mock, and a later call replaces the earlier body. An error reply
  // gives false, which stops the test at the assertion.
  auto answer = [](const QString& code) {
    QDBusMessage add = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop",
                                                      "/org/freedesktop/portal/desktop",
                                                      "org.freedesktop.DBus.Mock", "AddMethod");
    add << QString("org.freedesktop.portal.Settings") << QString("Read") << QString("ss")
        << QString("v") << code;
    return QDBusConnection::sessionBus().call(add).type() == QDBusMessage::ReplyMessage;
  };
  // The portal wraps the value in a second variant.
  ASSERT_TRUE(answer("ret = dbus.Boolean(False, variant_level=2)"));
  // The same process got false before the portal existed, so this passes only if reduceMotion()
  // asks again instead of keeping its first answer.
  EXPECT_TRUE(reduceMotion()) << "animations off: reduce motion";
  ASSERT_TRUE(answer("ret = dbus.Boolean(True, variant_level=2)"));
  EXPECT_FALSE(reduceMotion());
  ASSERT_TRUE(answer("ret = dbus.String('yes', variant_level=1)"));
  EXPECT_FALSE(reduceMotion()) << "a value that is not a switch allows motion";
  ASSERT_TRUE(
      answer("raise dbus.exceptions.DBusException('no such key', "
             "name='org.freedesktop.portal.Error.NotFound')"));
  EXPECT_FALSE(reduceMotion()) << "a missing setting allows motion";

  // The mock is stopped before the bus it is connected to, and each wait lets QProcess collect the
  // ended child before its destructor runs.
  mock.kill();
  mock.waitForFinished(2000);
  bus.kill();
  bus.waitForFinished(2000);
}

}  // namespace
}  // namespace KestroveKit
