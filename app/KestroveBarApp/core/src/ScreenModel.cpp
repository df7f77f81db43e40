#include "KestroveBar/ScreenModel.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <cmath>
#include <limits>

#include "KestroveBar/ModelRuns.hpp"
#include "KestroveBar/UserDefaults.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/ProtocolJSON.hpp"
#include "KestroveProtocol/RecorderRow.hpp"
#include "kestrove_core/paths/files.hpp"

namespace KestroveBar {

namespace P = KestroveProtocol;
namespace fs = std::filesystem;

namespace {

std::optional<P::Json> readObject(std::string_view text) {
  auto doc = P::ProtocolJSON::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

std::optional<double> number(const P::Json& object, std::string_view key) {
  const P::Json* v = P::member(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

std::optional<ScreenSeams>& pendingSharedSeams() {
  static std::optional<ScreenSeams> seams;
  return seams;
}

QPointer<ScreenModel>& sharedModel() {
  static QPointer<ScreenModel> model;
  return model;
}

}  // namespace

ScreenSettings parseScreenSettings(std::string_view text) {
  ScreenSettings s;
  auto object = readObject(text);
  if (!object) return s;
  if (const P::Json* v = P::member(*object, "snapshots"); v && v->is_boolean()) {
    s.snapshots = v->get<bool>();
  }
  if (const P::Json* v = P::member(*object, "live"); v && v->is_boolean()) s.live = v->get<bool>();
  return s;
}

std::optional<LiveAsk> parseLiveAsk(std::string_view text) {
  auto object = readObject(text);
  if (!object) return std::nullopt;
  auto asked = number(*object, "asked");
  auto until = number(*object, "until");
  const P::Json* link = P::member(*object, "link");
  if (!asked || !until || !link || !link->is_string()) return std::nullopt;
  return LiveAsk{link->get<std::string>(), *asked, *until};
}

std::optional<double> parseGrantUntil(std::string_view text) {
  auto object = readObject(text);
  if (!object) return std::nullopt;
  return number(*object, "until");
}

std::int64_t grantUntil(double askUntil, std::int64_t now) {
  const std::int64_t latest = now + ScreenModel::kLiveLength;
  if (!std::isfinite(askUntil)) return latest;
  if (askUntil >= static_cast<double>(latest)) return latest;
  return static_cast<std::int64_t>(std::trunc(askUntil));
}

ScreenModel::ScreenModel(ScreenSeams seams, QObject* parent)
    : QObject(parent), seams_(std::move(seams)), life_(std::make_shared<Lifeline>(this)) {
  state_ = P::KestrovePaths::stateDirectory(seams_.env);
  screens_ = state_ + "/screens";
  if (!seams_.captureAccess) {
    seams_.captureAccess = [] {
      return !QStandardPaths::findExecutable(QStringLiteral("screencapture")).isEmpty();
    };
  }
  if (!seams_.capture) {
    seams_.capture = [](const std::string& folder, const std::vector<ScreenFiles::Target>& t) {
      return ScreenFiles::capture(folder, t);
    };
  }
}

ScreenModel::~ScreenModel() { life_->cut(); }

void ScreenModel::setSharedSeams(ScreenSeams seams) { pendingSharedSeams() = std::move(seams); }

ScreenModel& ScreenModel::shared() {
  auto& model = sharedModel();
  if (!model) {
    auto& pending = pendingSharedSeams();
    ScreenSeams seams;
    if (pending) {
      seams = std::move(*pending);
      pending.reset();
    }
    model = new ScreenModel(std::move(seams), QCoreApplication::instance());
  }
  return *model;
}

template <typename T>
void ScreenModel::publish(T& field, T value) {
  if (field == value) return;
  field = std::move(value);
  emit changed();
}

double ScreenModel::nowSeconds() const {
  return std::chrono::duration<double>(seams_.clock->now().time_since_epoch()).count();
}

bool ScreenModel::checkAccess() { return seams_.captureAccess(); }

// ---- Settings and tick ----

void ScreenModel::start() {
  if (timer_) return;
  load();
  timer_ = new QTimer(this);
  timer_->setInterval(kTickEvery);
  connect(timer_, &QTimer::timeout, this, [this] { tick(); });
  if (seams_.timers) timer_->start();
  tick();
}

void ScreenModel::load() {
  auto text = kestrove_core::paths::read_regular_file(stateFile("screen.json"));
  auto settings = text ? parseScreenSettings(*text) : ScreenSettings{};
  publish(snapshots_, settings.snapshots);
  publish(live_, settings.live);
  publish(hasPermission_, checkAccess());
  bool asked = seams_.defaults && seams_.defaults->boolean("askedScreenRecording").value_or(false);
  if ((snapshots_ || live_) && !hasPermission_ && !asked) {
    if (seams_.defaults) seams_.defaults->setBoolean("askedScreenRecording", true);
    if (seams_.requestAccess) seams_.requestAccess();
  }
}

void ScreenModel::save() {
  ScreenFiles::writeJSON(stateFile("screen.json"),
                         P::Json{{"snapshots", snapshots_}, {"live", live_}});
}

void ScreenModel::tick() {
  publish(hasPermission_, checkAccess());
  if (toldPermission_ != hasPermission_) {
    toldPermission_ = hasPermission_;
    ScreenFiles::writeJSON(screenFile("capture.json"), P::Json{{"permission", hasPermission_}});
  }
  checkLive();
  scanForSnapshots();
}

void ScreenModel::setSnapshots(bool on) {
  if (on && !checkAccess() && seams_.requestAccess) seams_.requestAccess();
  publish(snapshots_, on);
  save();
  publish(hasPermission_, checkAccess());
}

void ScreenModel::setLive(bool on) {
  if (on) {
    if (!checkAccess() && seams_.requestAccess) seams_.requestAccess();
    publish(live_, true);
    save();
  } else {
    publish(live_, false);
    save();
    stopLive();
  }
  publish(hasPermission_, checkAccess());
}

void ScreenModel::openScreenRecordingSettings() {
  if (seams_.desktop) {
    (void)seams_.desktop->openUrl(
        "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");
  }
}

// ---- Snapshots ----

void ScreenModel::scanForSnapshots() {
  if (!snapshots_ || scanning_ || !hasPermission_) return;
  auto now = seams_.clock->now();
  bool due = !lastScan_ || now - *lastScan_ > std::chrono::seconds(kScanGap);
  for (const char* name : {"activity.jsonl", "recorder.jsonl"}) {
    std::error_code ec;
    auto t = fs::last_write_time(stateFile(name), ec);
    std::optional<fs::file_time_type> stamp = ec ? std::nullopt : std::optional(t);
    auto it = stamps_.find(name);
    if (it == stamps_.end() || it->second != stamp) {
      stamps_[name] = stamp;
      due = true;
    }
  }
  if (!due) return;
  lastScan_ = now;
  scanning_ = true;
  emit changed();
  auto life = life_;
  auto runner = seams_.runner;
  auto capture = seams_.capture;
  auto folder = screens_;
  auto nowUnix = P::unixSeconds(now);
  ScreenModel* self = this;  // reached only through the lifeline
  KestroveBar::startWorker([life, runner, capture, folder, nowUnix, self] {
    CliOutcome outcome;
    if (runner) outcome = runner({"dashboard", "--json"});
    std::optional<P::RecorderTimeline> timeline;
    if (outcome.finished) timeline = P::RecorderTimeline::parse(outcome.finished->stdoutText);
    if (timeline) {
      timeline->dropInternalSessions();
      std::vector<ScreenFiles::Target> targets;
      std::size_t taken = 0;
      for (const auto& row : timeline->rows()) {
        if (taken == kScanLimit) break;
        const auto& e = row.event;
        bool notable = e.suspicious.has_value() || (e.kind == "action" && e.decision == "deny");
        if (!notable || nowUnix - e.unix > kSnapshotAge) continue;
        if (ScreenFiles::url(folder, e, false)) continue;
        auto key = ScreenFiles::key(e);
        targets.push_back({folder + "/" + key + ".jpg", 1800, 75});
        targets.push_back({folder + "/" + key + "-small.jpg", 720, 70});
        ++taken;
      }
      if (!targets.empty()) capture(folder, targets);
      ScreenFiles::prune(folder);
    }
    // However the job ended, the next scan may start.
    life->post([self] {
      self->scanning_ = false;
      emit self->changed();
    });
  });
}

// ---- Live viewing ----

void ScreenModel::checkLive() {
  const double now = nowSeconds();
  if (live_ && !asking_) {
    auto text = kestrove_core::paths::read_regular_file(screenFile("live-ask.json"));
    auto ask = text ? parseLiveAsk(*text) : std::nullopt;
    if (ask && now - ask->asked < kAskLife && ask->asked != answeredAsk_) {
      asking_ = true;
      answeredAsk_ = ask->asked;
      QPointer<ScreenModel> self(this);
      QMetaObject::invokeMethod(
          this,
          [self, link = ask->link, until = ask->until] {
            if (self) self->askOwner(link, until);
          },
          Qt::QueuedConnection);
    }
  }
  if (live_) {
    auto text = kestrove_core::paths::read_regular_file(screenFile("live-grant.json"));
    auto until = text ? parseGrantUntil(*text) : std::nullopt;
    if (until && *until > now) {
      publish(liveUntil_, std::optional(*until));
      if (!liveTimer_) {
        liveTimer_ = new QTimer(this);
        liveTimer_->setInterval(kFrameEvery);
        connect(liveTimer_, &QTimer::timeout, this, [this] { sendFrame(); });
        if (seams_.timers) liveTimer_->start();
      }
      return;
    }
  }
  if (!liveUntil_ && !liveTimer_) return;
  publish(liveUntil_, std::optional<double>());
  stopFrames();
  removeQuietly(screenFile("live.jpg"));
  removeQuietly(screenFile("live-grant.json"));
}

void ScreenModel::askOwner(const std::string& link, double until) {
  emit changed();
  auto answer = [self = QPointer<ScreenModel>(this), link, until](bool allow) {
    if (!self) return;
    ScreenModel& m = *self;
    auto text = kestrove_core::paths::read_regular_file(m.screenFile("live-ask.json"));
    // The ask changed hands while the question was open: the answer is for nobody.
    auto object = text ? readObject(*text) : std::nullopt;
    const P::Json* current = object ? P::member(*object, "link") : nullptr;
    if (!current || !current->is_string() || current->get<std::string>() != link) {
      m.asking_ = false;
      emit m.changed();
      return;
    }
    auto now = P::unixSeconds(m.seams_.clock->now());
    if (allow) {
      ScreenFiles::writeJSON(m.screenFile("live-grant.json"),
                             P::Json{{"link", link}, {"until", grantUntil(until, now)}});
      if (!m.checkAccess()) {
        if (m.seams_.requestAccess) m.seams_.requestAccess();
        m.openScreenRecordingSettings();
      }
    } else {
      ScreenFiles::writeJSON(m.screenFile("live-denied.json"),
                             P::Json{{"link", link}, {"until", now + kLiveLength}});
    }
    removeQuietly(m.screenFile("live-ask.json"));
    m.checkLive();
    m.asking_ = false;
    emit m.changed();
  };
  if (seams_.desktop) seams_.desktop->activate();
  if (seams_.dialogs) {
    seams_.dialogs->askLiveViewing(answer);
  } else {
    answer(false);
  }
}

void ScreenModel::sendFrame() {
  if (!live_ || !liveUntil_ || framing_ || !hasPermission_) return;
  framing_ = true;
  auto life = life_;
  auto capture = seams_.capture;
  auto folder = screens_;
  KestroveBar::startWorker([life, capture, folder, this] {
    capture(folder, {{folder + "/live.jpg", 1400, 60}});
    life->post([this] { framing_ = false; });
  });
}

void ScreenModel::stopFrames() {
  if (!liveTimer_) return;
  liveTimer_->stop();
  liveTimer_->deleteLater();
  liveTimer_ = nullptr;
}

void ScreenModel::stopLive() {
  removeQuietly(screenFile("live-grant.json"));
  removeQuietly(screenFile("live-ask.json"));
  removeQuietly(screenFile("live.jpg"));
  publish(liveUntil_, std::optional<double>());
  stopFrames();
}

}  // namespace KestroveBar
