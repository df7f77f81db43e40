/*
 * Runs the phone pairing command as a child process and publishes what it yields while it is still
 * running: a key fingerprint from its text and a QR image from a file it writes. pair starts the
 * child, received handles each piece of output, and finished clears the pairing state, reports a
 * failure and reads the status again. pair needs a status that names a node, so refresh must have
 * succeeded first. The short commands go through the runner on the pool instead.
 */
#include "KestroveBar/PhoneModel.hpp"

#include <signal.h>
#include <unistd.h>

#include <QProcess>
#include <QStringDecoder>
#include <cstdlib>
#include <filesystem>

#include "KestroveProtocol/TalkPairing.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_platform/private_dir.hpp"

namespace KestroveBar {

namespace P = KestroveProtocol;

namespace {

bool validUtf8(const QByteArray& bytes) {
  // A stateless decoder reports a character cut off at the end of the bytes as an error instead of
  // waiting for the rest.
  auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  (void)decoder.decode(bytes);
  return !decoder.hasError();
}

// The file's bytes when they are a PNG image.
std::optional<std::string> readPng(const std::string& path) {
  auto bytes = kestrove_core::paths::read_regular_file(path);
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (!bytes || !bytes->starts_with(kSignature)) return std::nullopt;
  return *bytes;
}

std::string lastLine(const std::string& text) {
  std::string last;
  std::size_t start = 0;
  // The bound includes the end of the text, where the search gives one empty line that is skipped.
  // For "Pairing timed out\n\n\n" the trailing blanks are passed over and "Pairing timed out" is
  // returned.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (!line.empty()) last = line;
    start = end + 1;
  }
  return last;
}

}  // namespace

PhoneModel::PhoneModel(PhoneSeams seams, QObject* parent)
    : QObject(parent), seams_(std::move(seams)), life_(std::make_shared<Lifeline>(this)) {
  if (seams_.qrDirectory.empty()) seams_.qrDirectory = defaultQrDirectory();
}

PhoneModel::~PhoneModel() {
  life_->cut();
  if (process_) {
    // Disconnecting first keeps the finished signal, which the wait below can raise, from calling
    // into a model that is being destroyed. The wait also reaps the child.
    process_->disconnect(this);
    signalGroup(process_, SIGKILL);
    process_->waitForFinished(2000);
  }
}

// The pairing child leads a process group of its own, so the relay script it starts ends
// with it instead of running on with nobody reading its pipe.
void PhoneModel::signalGroup(QProcess* process, int signal) {
  qint64 pid = process->processId();
  // A process that is not running has pid 0, and kill with 0 would signal this program's own
  // group, hence the check. A negative pid addresses the whole group.
  if (pid > 0) ::kill(-static_cast<pid_t>(pid), signal);
  if (signal == SIGKILL) process->kill();
}

void PhoneModel::cancel() {
  // No state is reset here: that happens in finished, once the child has really ended.
  if (process_) signalGroup(process_, SIGTERM);
}

std::string PhoneModel::defaultQrDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. With TMPDIR=/var/tmp and user 501 the folder is
  // /var/tmp/kestrove-501.
  std::string base = tmp && *tmp ? tmp : "/tmp";
  return base + "/kestrove-" + std::to_string(::geteuid());
}

template <typename T>
void PhoneModel::publish(T& field, T value) {
  if (field == value) return;
  field = std::move(value);
  emit changed();
}

qint64 PhoneModel::pairingPid() const { return process_ ? process_->processId() : 0; }

void PhoneModel::refresh() {
  runOnPool(life_, seams_.runner, {"talk", "status", "--json"}, [this](const CliOutcome& o) {
    if (o.finished) publish(status_, P::TalkStatus::parse(o.finished->stdoutText));
  });
}

void PhoneModel::pair() {
  if (!status_ || !status_->node) {
    publish(message_, std::optional(std::string(P::UIStrings::v3PhoneNeedsNode)));
    return;
  }
  // The image goes to a folder only this user can enter, not a fixed name in the shared
  // temporary folder where another user could plant or read it.
  if (auto ok = kestrove_platform::ensure_private_dir(seams_.qrDirectory); !ok) {
    publish(message_, std::optional(ok.error()));
    return;
  }
  std::error_code ec;
  // An image left by an earlier pairing would otherwise be read as this one's as soon as the child
  // prints anything.
  std::filesystem::remove(qrPath(), ec);
  auto child = seams_.process ? seams_.process({"talk", "pair", "--png", qrPath()}) : std::nullopt;
  if (!child) {
    publish(message_, std::optional(std::string(P::UIStrings::binaryMissing)));
    return;
  }
  auto* process = new QProcess(this);
  process->setProgram(QString::fromStdString(child->executable));
  QStringList args;
  for (const auto& a : child->arguments) args << QString::fromStdString(a);
  process->setArguments(args);
  if (!child->environment.empty()) {
    // This starts empty and replaces the inherited environment, so the child sees nothing but the
    // listed variables. An empty list keeps the inherited one.
    QProcessEnvironment env;
    for (const auto& [k, v] : child->environment) {
      env.insert(QString::fromStdString(k), QString::fromStdString(v));
    }
    process->setProcessEnvironment(env);
  }
  process->setProcessChannelMode(QProcess::MergedChannels);
  // Runs in the child between fork and exec. setpgid makes the child's pid its group id, which
  // signalGroup relies on. Ignored signals and the signal mask survive exec, so both are put back
  // to their defaults.
  process->setChildProcessModifier([] {
    ::setpgid(0, 0);
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
  });
  output_.clear();
  connect(process, &QProcess::readyRead, this, [this, process] {
    auto bytes = process->readAll();
    // Bytes that are not valid UTF-8 add no text, but the call still looks for the image.
    received(validUtf8(bytes) ? bytes.toStdString() : std::string());
  });
  connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus how) {
    if (process != process_) {
      process->deleteLater();
      return;
    }
    // A child ended by a signal has no exit code of its own, so -1 stands in and is handled as a
    // failure.
    finished(how == QProcess::NormalExit ? code : -1);
  });
  process->start();
  if (!process->waitForStarted(5000)) {
    publish(message_, std::optional(process->errorString().toStdString()));
    process->deleteLater();
    return;
  }
  if (process_) process_->disconnect(this);  // an earlier child's output now reaches nobody
  process_ = process;
  publish(pairing_, true);
  publish(message_, std::optional<std::string>());
}

void PhoneModel::received(const std::string& text) {
  output_ += text;
  // The search covers all output so far, since the line may arrive in pieces. Once found, the
  // value is kept.
  if (!fingerprint_) publish(fingerprint_, P::TalkPairing::fingerprint(output_));
  if (!qr_) publish(qr_, readPng(qrPath()));
}

void PhoneModel::finished(int status) {
  if (process_) {
    process_->disconnect(this);
    // This runs inside a signal of the same process object, so it must not be deleted on the spot.
    process_->deleteLater();
  }
  process_ = nullptr;
  publish(pairing_, false);
  // received fills these only when they are empty, so the next pairing depends on both being
  // cleared.
  publish(qr_, std::optional<std::string>());
  publish(fingerprint_, std::optional<std::string>());
  if (status != 0) {
    auto line = lastLine(output_);
    publish(message_,
            std::optional(line.empty() ? std::string(P::UIStrings::v3SetupFailed) : line));
  }
  refresh();
}

void PhoneModel::test() {
  runOnPool(life_, seams_.runner, {"talk", "test"}, [this](const CliOutcome& o) {
    if (!o.finished) return;
    publish(message_,
            std::optional(o.finished->exitCode != 0 ? trimmedText(o.finished->stderrText)
                                                    : std::string(P::UIStrings::v3PhoneTestSent)));
  });
}

void PhoneModel::runThenRefresh(std::vector<std::string> arguments) {
  // The refresh comes whether the command worked or not.
  runOnPool(life_, seams_.runner, std::move(arguments), [this](const CliOutcome&) { refresh(); });
}

}  // namespace KestroveBar
