#include "KestroveBar/DBusNotifier.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>

#include "KestroveProtocol/UIStrings.hpp"

namespace KestroveBar {

DBusNotifier::DBusNotifier() = default;

QString DBusNotifier::escapeMarkup(const std::string& text) {
  return QString::fromStdString(text).toHtmlEscaped();
}

std::uint32_t DBusNotifier::shownId(const std::string& identifier) const {
  auto it = shown_.find(identifier);
  return it == shown_.end() ? 0 : it->second;
}

bool DBusNotifier::post(const Notice& notice) {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                     "/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "Notify");
  QVariantMap hints;
  hints.insert("sound-name", QString("message-new-instant"));
  call << QString::fromUtf8(KestroveProtocol::UIStrings::product.data(),
                            static_cast<qsizetype>(KestroveProtocol::UIStrings::product.size()))
       << static_cast<uint>(shownId(notice.identifier)) << QString()
       << QString::fromStdString(notice.title) << escapeMarkup(notice.body) << QStringList()
       << hints << -1;
  // A short bound: a hung service must not freeze the main thread.
  QDBusReply<uint> reply = bus.call(call, QDBus::Block, 2000);
  if (!reply.isValid()) return false;
  shown_[notice.identifier] = reply.value();
  return true;
}

}  // namespace KestroveBar
