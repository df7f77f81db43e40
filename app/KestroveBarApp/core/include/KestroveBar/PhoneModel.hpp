#pragma once
// The phone page: the chat bridge's status, pairing as a long-running child whose merged
// output is read as it arrives (the QR image it writes and the key fingerprint it prints), a
// test message, and the simple phone commands followed by a status refresh.

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KestroveBar/ModelRuns.hpp"
#include "KestroveProtocol/KestroveCli.hpp"
#include "KestroveProtocol/TalkStatus.hpp"

class QProcess;

namespace KestroveBar {

struct PhoneSeams {
  CliRunner runner;  // none: every run is a missing program
  // The child for `arguments`, set up but not started; none when the program is missing.
  std::function<std::optional<KestroveProtocol::ChildProcess>(const std::vector<std::string>&)>
      process;
  // The folder for the pairing QR image, made private to the user (0700) before each pairing.
  std::string qrDirectory;
};

class PhoneModel final : public QObject {
  Q_OBJECT

 public:
  explicit PhoneModel(PhoneSeams seams, QObject* parent = nullptr);
  // Ends a pairing child that still runs, with everything it started: nobody would read its
  // output or see its end.
  ~PhoneModel() override;

  const std::optional<KestroveProtocol::TalkStatus>& status() const { return status_; }
  bool pairing() const { return pairing_; }
  // The PNG bytes of the pairing QR image.
  const std::optional<std::string>& qr() const { return qr_; }
  const std::optional<std::string>& fingerprint() const { return fingerprint_; }
  const std::optional<std::string>& message() const { return message_; }
  std::string qrPath() const { return seams_.qrDirectory + "/kestrove-pair-qr.png"; }
  // The child's process id while pairing runs, else 0.
  qint64 pairingPid() const;

  void refresh();
  void pair();
  void test();
  void runThenRefresh(std::vector<std::string> arguments);
  // Ends a running pairing child together with the programs it started; its end then reads
  // like any failed pairing (the last line it printed). Nothing when no pairing runs.
  void cancel();

  // A per-user folder under the temporary folder (TMPDIR, else /tmp).
  static std::string defaultQrDirectory();

 signals:
  void changed();

 private:
  template <typename T>
  void publish(T& field, T value);
  void received(const std::string& text);
  void finished(int status);
  static void signalGroup(QProcess* process, int signal);

  PhoneSeams seams_;
  std::shared_ptr<Lifeline> life_;
  QProcess* process_ = nullptr;
  std::string output_;

  std::optional<KestroveProtocol::TalkStatus> status_;
  bool pairing_ = false;
  std::optional<std::string> qr_;
  std::optional<std::string> fingerprint_;
  std::optional<std::string> message_;
};

}  // namespace KestroveBar
