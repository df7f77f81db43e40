#include <QApplication>
#include <QClipboard>
#include <QEvent>

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveProtocol/KestroveCli.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveViews/TimelineViews.hpp"
#include "timeline/TimelineWidgets.hpp"

namespace KestroveViews {

namespace P = KestroveProtocol;

TimelineSeams TimelineSeams::fromStore(const KestroveBar::KestroveStore& store) {
  const auto& s = store.seams();
  TimelineSeams seams;
  seams.runner = s.runner;
  seams.desktop = s.desktop;
  seams.env = s.env;
  seams.clock = s.clock;
  // The store knows the tracker's launch daemon file by its full path; what lies in front of
  // the system path is the root the undo card looks under.
  const std::string daemon = KestroveBar::UndoAccess::kTrackerDaemon;
  const auto& plist = s.trackerDaemonPlist;
  if (plist.size() >= daemon.size() &&
      plist.compare(plist.size() - daemon.size(), daemon.size(), daemon) == 0) {
    seams.systemRoot = plist.substr(0, plist.size() - daemon.size());
  }
  return seams;
}

std::string TimelineSeams::stateDirectory() const { return P::KestrovePaths::stateDirectory(env); }

std::string TimelineSeams::screensFolder() const { return stateDirectory() + "/screens"; }

KestroveBar::RecorderSeams TimelineSeams::recorderSeams() const {
  KestroveBar::RecorderSeams seams;
  seams.runner = runner;
  seams.clock = clock;
  P::Host host;
  host.env = env;
  seams.process = [host](const std::vector<std::string>& arguments) {
    return P::KestroveCli::process(host, arguments);
  };
  seams.copyText = copyText ? copyText : [](const std::string& text) {
    if (auto* clipboard = QGuiApplication::clipboard()) {
      clipboard->clear();
      clipboard->setText(QString::fromStdString(text));
    }
  };
  return seams;
}

void setShownInPlace(QWidget* widget, bool on) {
  if (!on) {
    widget->hide();
  } else if (widget->parentWidget()) {
    widget->show();
  } else {
    // No longer explicitly hidden: the layout that takes it shows it.
    widget->setAttribute(Qt::WA_WState_ExplicitShowHide, false);
  }
}

KestroveKit::KitLabel* wrapping(const QString& text, QFont font, const KestroveKit::Themed& colour,
                                bool selectable) {
  auto* label = new KestroveKit::KitLabel(text, std::move(font), colour);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Keeps the height-for-width a wrapping label asks for: without it a layout sizes the label
  // from its preferred width and leaves empty bands or cut lines at any other.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  policy.setHeightForWidth(true);
  label->setSizePolicy(policy);
  if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

PlaceWatch::PlaceWatch(QWidget* widget, std::function<void()> shown, std::function<void()> hidden)
    : QObject(widget), widget_(widget), shown_(std::move(shown)), hidden_(std::move(hidden)) {
  widget_->installEventFilter(this);
  follow();
}

void PlaceWatch::follow() {
  if (place_) place_->removeEventFilter(this);
  place_ = widget_->parentWidget();
  if (place_) place_->installEventFilter(this);
  set(place_ && place_->isVisible());
}

void PlaceWatch::set(bool on) {
  if (on == onScreen_) return;
  onScreen_ = on;
  if (on && shown_) shown_();
  if (!on && hidden_) hidden_();
}

bool PlaceWatch::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widget_ && event->type() == QEvent::ParentChange) {
    follow();
  } else if (watched == place_) {
    if (event->type() == QEvent::Show) set(true);
    if (event->type() == QEvent::Hide) set(false);
  }
  return false;
}

}  // namespace KestroveViews
