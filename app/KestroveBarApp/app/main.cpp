// The menu-bar app's entry: one process per user (a second launch asks the first to show its
// main window and ends), the launch theme, the store and its windows.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSocketNotifier>
#include <QPushButton>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "KestroveBar/ComputerUseWatcher.hpp"
#include "KestroveBar/DBusNotifier.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveBar/ProtocolSeams.hpp"
#include "KestroveBar/ScreenModel.hpp"
#include "KestroveBar/StartedChildren.hpp"
#include "KestroveBar/UserDefaults.hpp"
#include "KestroveBar/WindowSize.hpp"
#include "KestroveKit/Palette.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/ApprovalContent.hpp"
#include "KestroveViews/Surfaces.hpp"
#include "KestroveViews/ViewRegistry.hpp"
#include "kestrove_platform/current_exe.hpp"
#include "kestrove_platform/process.hpp"
#include "kestrove_platform/test_build.hpp"

namespace {

namespace UI = KestroveProtocol::UIStrings;
using KestroveBar::AppWindow;

QString text(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The three windows with their views; each is made once and kept, and closing one only hides
// it.
class Windows final : public KestroveBar::WindowHost {
 public:
  void setStore(KestroveBar::KestroveStore* store) { store_ = store; }
  // Where the tray icon is on the screen (empty while unknown).
  void setTrayArea(std::function<QRect()> area) { trayArea_ = std::move(area); }
  void setDefaults(KestroveBar::UserDefaults* defaults) {
    defaults_ = defaults;
    sizeKeeper_.defaults = defaults;
  }
  void open(AppWindow which) override {
    QWidget* window = made(which);
    window->setAttribute(Qt::WA_ShowWithoutActivating, false);
    window->show();
    window->raise();
    window->activateWindow();
  }
  void present(AppWindow which) override {
    QWidget* window = made(which);
    if (window->isVisible()) {
      window->raise();
      return;
    }
    window->setAttribute(Qt::WA_ShowWithoutActivating, true);
    window->show();
    window->raise();
  }
  QObject* windowObject(AppWindow which) const override {
    auto found = windows_.find(which);
    return found == windows_.end() ? nullptr : found->second.get();
  }
  bool anyVisible() const {
    for (const auto& [which, window] : windows_) {
      if (window && window->isVisible()) return true;
    }
    return false;
  }

 private:
  QWidget* made(AppWindow which) {
    auto& window = windows_[which];
    if (!window) {
      window = std::make_unique<QWidget>();
      auto* frame = new QVBoxLayout(window.get());
      frame->setContentsMargins(0, 0, 0, 0);
      switch (which) {
        case AppWindow::dashboard:
          window->setWindowTitle(text(UI::product));
        {
          // A screen smaller than the window every page is laid out for gets the whole window
          // anyway, title bar and foot included, clear of the tray icon: the pages scroll.
          constexpr QSize kFrame(4, 30);
          // The offscreen platform's made-up screen is nobody's: captures keep the full size.
          QScreen* screen = QGuiApplication::platformName() == QLatin1String("offscreen")
                                ? nullptr
                                : QGuiApplication::primaryScreen();
          const QRect area =
              screen ? KestroveViews::clearOf(screen->availableGeometry(),
                                              trayArea_ ? trayArea_() : QRect(),
                                              KestroveBar::kMainWindowMinimum.width())
                     : QRect();
          window->setMinimumSize(
              KestroveBar::withinScreen(KestroveBar::kMainWindowMinimum, area, kFrame));
          const QSize size = KestroveBar::withinScreen(
              KestroveBar::savedWindowSize(defaults_ ? defaults_->text(kSizeKey) : std::nullopt,
                                           KestroveBar::kMainWindowMinimum),
              area, kFrame);
          window->resize(size);
          if (screen) {
            const QRect placed =
                KestroveViews::placedClear(size + kFrame, area,
                                           trayArea_ ? trayArea_() : QRect());
            window->move(placed.topLeft());
          }
        }
          if (defaults_) window->installEventFilter(&sizeKeeper_);
          if (store_) frame->addWidget(new KestroveViews::MainWindowView(*store_, window.get()));
          break;
        case AppWindow::approval:
          window->setWindowTitle(text(UI::approvalWindowTitle(0)));
          window->setMinimumSize(440, 360);
          window->resize(460, 420);
          // Opened clear of the tray icon: its title bar's buttons never sit under it.
          if (QScreen* screen = QGuiApplication::primaryScreen()) {
            constexpr int kTitleBar = 30;
            const QRect placed =
                KestroveViews::placedClear(QSize(460, 420 + kTitleBar), screen->availableGeometry(),
                                           trayArea_ ? trayArea_() : QRect());
            window->move(placed.topLeft());
          }
          if (store_) {
            frame->addWidget(new KestroveViews::ApprovalPanelView(*store_, window.get()));
            // The title says what waits: once the last answer is in, it no longer asks.
            auto title = [w = window.get(), s = store_] {
              w->setWindowTitle(
                  text(UI::approvalWindowTitle(static_cast<std::int64_t>(s->pending().size()))));
            };
            title();
            QObject::connect(store_, &KestroveBar::KestroveStore::changed, window.get(), title);
          }
          break;
        case AppWindow::log:
          window->setWindowTitle(text(UI::navActivity));
          window->setMinimumSize(720, 460);
          window->resize(760, 500);
          if (store_) {
            if (auto* view = KestroveViews::makeView("log-window", *store_, window.get())) {
              frame->addWidget(view);
            }
          }
          break;
      }
    }
    return window.get();
  }

  static constexpr std::string_view kSizeKey = "mainWindowSize";

  // Keeps the main window's size as the person leaves it, for the next launch: written once
  // the resizing settles, not at every step of a drag.
  struct SizeKeeper final : QObject {
    KestroveBar::UserDefaults* defaults = nullptr;
    QPointer<QWidget> window;
    QTimer settle;
    SizeKeeper() {
      settle.setSingleShot(true);
      settle.setInterval(400);
      QObject::connect(&settle, &QTimer::timeout, this, [this] {
        if (!defaults || !window || window->isMaximized() || window->isFullScreen()) return;
        defaults->setText(kSizeKey, KestroveBar::windowSizeText(window->size()));
      });
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Resize) {
        window = static_cast<QWidget*>(watched);
        settle.start();
      }
      return false;
    }
  };

  KestroveBar::KestroveStore* store_ = nullptr;
  KestroveBar::UserDefaults* defaults_ = nullptr;
  std::function<QRect()> trayArea_;
  SizeKeeper sizeKeeper_;
  std::map<AppWindow, std::unique_ptr<QWidget>> windows_;
};

class ModalDialogs final : public KestroveBar::Dialogs {
 public:
  bool offerMove() override {
    QMessageBox box;
    box.setText(text(UI::v3MoveTitle));
    box.setInformativeText(text(UI::v3MoveBody));
    auto* move = box.addButton(text(UI::v3MoveButton), QMessageBox::AcceptRole);
    box.addButton(text(UI::v3MoveLater), QMessageBox::RejectRole);
    QApplication::setActiveWindow(&box);
    box.exec();
    return box.clickedButton() == move;
  }
  std::optional<std::string> pickFolder(const std::string& prompt) override {
    QFileDialog dialog;
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
  }
  std::optional<std::string> saveFile(const std::string& suggestedName) override {
    QFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(
        {QStringLiteral("JSON lines (*.jsonl *.json)"), QStringLiteral("Plain text (*.txt)")});
    dialog.selectFile(QString::fromStdString(suggestedName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
  }
  // Shown without a nested event loop; the answer comes when the owner presses a button.
  void askLiveViewing(std::function<void(bool)> answer) override {
    auto* box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText(text(UI::v5LiveAskTitle));
    box->setInformativeText(text(UI::v5LiveAskBody));
    auto* allow = box->addButton(text(UI::v5LiveAllow), QMessageBox::AcceptRole);
    box->addButton(text(UI::v5LiveDeny), QMessageBox::RejectRole);
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, allow, answer](int) { answer(box->clickedButton() == allow); });
    box->open();
    box->raise();
    box->activateWindow();
  }
};

class AppDesktop final : public KestroveBar::Desktop {
 public:
  explicit AppDesktop(std::string programName) : programName_(std::move(programName)) {}
  // The app here is a folder holding its program: start the copy's program.
  void openApplication(const std::string& path) override {
    QProcess::startDetached(QString::fromStdString(path + "/" + programName_), {});
  }
  // Shows the folder that holds the app in the file manager.
  void reveal(const std::string& path) override {
    QDesktopServices::openUrl(QUrl::fromLocalFile(
        QString::fromStdString(std::filesystem::path(path).parent_path().string())));
  }
  void quit() override {
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  }
  bool openUrl(const std::string& url) override {
    // A System Settings address means nothing to another desktop's opener, which would hand
    // it to a browser: refuse it, so the caller reports the failure instead.
    if (!KestroveProtocol::UIStrings::macDesktop() && url.starts_with("x-apple.")) return false;
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
  }
  void activate() override {
    if (auto* window = QApplication::activeWindow()) window->activateWindow();
  }

 private:
  std::string programName_;
};

// The app-wide light or dark look from the saved theme ("white" is light, anything else dark).
void applyTheme(QApplication& app, const KestroveBar::UserDefaults& defaults) {
  app.setStyle(QStyleFactory::create("Fusion"));
  KestroveKit::setAppLook(defaults.whiteTheme() ? KestroveKit::Look::light
                                                : KestroveKit::Look::dark);
}

}  // namespace

// Without a session bus address the bus library "autolaunches" one: a dbus-launch and a
// dbus-daemon that outlive the app, on a bus no notification service or tray listens on. The
// user bus at its standard place is used when it exists; otherwise connecting fails plainly.
static void pointAtTheUserBus() {
  if (KestroveProtocol::UIStrings::macDesktop() ||
      !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
    return;
  }
  QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.isEmpty()) runtime = QStringLiteral("/run/user/%1").arg(::getuid());
  qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + runtime + "/bus").toUtf8());
}

// The automation variables drive the app without a person (a command file, a status file,
// screenshots): a test build's harness. In the app a person runs they would let any process of
// the user answer asks in the app's name, so they are dropped before anything reads them.
static void dropAutomationOutsideTests() {
  if (kestrove_platform::test_build()) return;
  for (const char* name : {"KESTROVE_COMMAND_FILE", "KESTROVE_STATUS_FILE", "KESTROVE_CAPTURE_DIR"}) {
    ::unsetenv(name);
  }
}

// The end of a desktop session (and `kill`) asks with SIGTERM: the app then quits as through its
// menu, so it ends what it started instead of leaving it running. The handler only writes a
// byte; the event loop reads it.
static int gTermPipe[2] = {-1, -1};

static void onTerminate(int) {
  const char byte = 1;
  (void)!::write(gTermPipe[1], &byte, 1);
}

static void quitOnTerminate(QCoreApplication& app) {
  if (::pipe2(gTermPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(gTermPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
    char byte;
    while (::read(gTermPipe[0], &byte, 1) > 0) {
    }
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = onTerminate;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
}

int main(int argc, char** argv) {
  // The app answers for the person: no other process of the user may attach to it, read its
  // memory or take its descriptors. It lets itself be examined only for the moment the daemon
  // checks it as it subscribes (see the socket client's app handshake).
  if (auto sealed = kestrove_platform::forbid_tracing(); !sealed) {
    std::fprintf(stderr, "error: cannot protect Tessiva Kestrove from tracing: %s\n",
                 sealed.error().c_str());
    return 1;
  }
  dropAutomationOutsideTests();
  pointAtTheUserBus();
  auto env = KestroveProtocol::Env::process();
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Tessiva");
  QCoreApplication::setApplicationName("Tessiva Kestrove");
  app.setQuitOnLastWindowClosed(false);
  quitOnTerminate(app);

  // One app per user: the socket lies in the user's own support folder, not in a shared one
  // where another account could take the name first.
  auto paths = KestroveBar::StorePaths::fromEnv(env);
  QDir().mkpath(QString::fromStdString(paths.supportDirectory));
  QString serverName = QString::fromStdString(paths.supportDirectory + "/kestrove-bar.sock");
  {
    QLocalSocket first;
    first.connectToServer(serverName);
    if (first.waitForConnected(500)) {
      first.write("reopen\n");
      first.waitForBytesWritten(500);
      return 0;
    }
  }
  QLocalServer::removeServer(serverName);
  QLocalServer server;
  server.setSocketOptions(QLocalServer::UserAccessOption);
  server.listen(serverName);

  KestroveBar::UserDefaults defaults(env);
  applyTheme(app, defaults);

  Windows windows;
  KestroveBar::DBusNotifier notifier;
  KestroveBar::StoreSeams seams;
  seams.env = env;
  seams.notifier = &notifier;
  seams.windows = &windows;
  ModalDialogs dialogs;
  auto exe = kestrove_platform::current_exe();
  AppDesktop desktop(exe ? std::filesystem::path(*exe).filename().string() : "Tessiva Kestrove");
  seams.dialogs = &dialogs;
  seams.desktop = &desktop;
  if (exe) seams.bundlePath = std::filesystem::path(*exe).parent_path().string();
  seams.channels = KestroveBar::socketChannels(paths.socket);
  seams.runner = KestroveBar::cliRunner(KestroveProtocol::Host::process());
  seams.startFeatures = [&env, &dialogs, &desktop, &defaults] {
    KestroveBar::ScreenSeams screen;
    screen.env = env;
    screen.runner = KestroveBar::cliRunner(KestroveProtocol::Host::process());
    screen.dialogs = &dialogs;
    screen.desktop = &desktop;
    screen.defaults = &defaults;
    KestroveBar::ScreenModel::setSharedSeams(std::move(screen));
    KestroveBar::ScreenModel::shared().start();
    KestroveBar::ComputerUseWatcher::shared().start();
  };
  seams.protection = &KestroveBar::ProtectionService::shared();
  // Quit ends the daemon the app runs as its child; a service manager's daemon goes on, as the
  // quit question says.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, [] {
    (void)KestroveBar::ProtectionService::shared().endOwnDaemon();
    KestroveBar::endStartedChildren();
  });
  KestroveBar::KestroveStore store(std::move(seams));
  KestroveBar::KestroveStore::setCurrent(&store);
  KestroveViews::setSurfacesDesktop(&desktop);
  KestroveViews::registerAllViews(store);
  windows.setStore(&store);
  windows.setDefaults(&defaults);
  store.start();

  // The menu-bar item; a desktop without a tray (or no screen at all) gets the main window at
  // launch instead, so the app is never out of reach.
  bool tray = QSystemTrayIcon::isSystemTrayAvailable();
  KestroveViews::MenuBarStatus status(store, KestroveBar::InsightsModel::shared(), tray);
  windows.setTrayArea([&status] {
    QSystemTrayIcon* item = status.item();
    return item && item->isVisible() ? item->geometry() : QRect();
  });
  if (!tray) store.openDashboardWindow();

  // A second launch with no window visible opens the main window.
  QObject::connect(&server, &QLocalServer::newConnection, &app, [&] {
    while (QLocalSocket* peer = server.nextPendingConnection()) {
      QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      QMetaObject::invokeMethod(
          &app,
          [&windows] {
            if (windows.anyVisible()) return;
            if (auto* s = KestroveBar::KestroveStore::current()) s->openDashboardWindow();
          },
          Qt::QueuedConnection);
    }
  });
  return app.exec();
}
