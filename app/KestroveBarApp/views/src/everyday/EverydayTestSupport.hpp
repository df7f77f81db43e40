/*
 * Lets a test describe a week as a plain struct and have it reach a real insights model by the
 * route a program's answer takes. The struct is written out as JSON, given to the fake program as
 * its answer, and loaded by the model, and the load returns once nothing is in flight. Rendered
 * pictures are saved only when an environment variable names a folder.
 */
#pragma once
// What the everyday pages' tests share: an insights model over a fake program, a week report
// in the program's own JSON, and a place to leave renders for a person to look at.

#include <QDir>
#include <QImage>
#include <memory>
#include <string>
#include <vector>

#include "BarTestSupport.hpp"
#include "FakeProgram.hpp"
#include "KestroveBar/InsightsModel.hpp"

namespace KestroveViews::testing {

using KestroveBar::testing::FakeProgram;
using KestroveBar::testing::waitFor;

// Defaults let a test name just the fields it cares about, in declaration order, as designated
// initialisers require.
struct CardSpec {
  std::string name;
  std::string grade = "A";
  std::int64_t actions = 10;
  std::int64_t canUndo = 0;
};

struct WeekSpec {
  std::int64_t actions = 41, stopped = 3, files = 12, undone = 2;
  std::int64_t todayActions = 7, todayFiles = 4, todayStopped = 1;
  std::int64_t canUndo = 5;
  std::string headline = "Your AI apps did 41 things this week.";
  std::string daily = "Claude Code did 7 things today.";
  std::vector<CardSpec> cards = {};
  // Empty becomes a JSON null, a week without a save.
  std::optional<std::string> save = std::nullopt;
};

// Goes through the JSON writer so that quotes, backslashes and control characters in a test's text
// are escaped.
inline std::string quoted(const std::string& s) { return KestroveProtocol::Json(s).dump(); }

// Joins the report by hand from a WeekSpec. Figures the spec has no field for are fixed, such as 1
// stopped per card and 0 undone today, so a test can't vary them without a new field here.
inline std::string weekJson(const WeekSpec& w) {
  std::string cards;
  for (const auto& c : w.cards) {
    // A comma goes before each card except the first, so an empty list gives "[]" and two cards
    // get one comma.
    if (!cards.empty()) cards += ",";
    cards += R"({"name":)" + quoted(c.name) + R"(,"actions":)" + std::to_string(c.actions) +
             R"(,"stopped":1,"asked":0,"flagged":0,"files":2,"can_undo":)" +
             std::to_string(c.canUndo) + R"(,"last_unix":1773140000,"grade":)" + quoted(c.grade) +
             R"(,"verdict":"Careful and tidy."})";
  }
  auto period = [](std::int64_t a, std::int64_t s, std::int64_t f, std::int64_t u) {
    return R"({"actions":)" + std::to_string(a) + R"(,"stopped":)" + std::to_string(s) +
           R"(,"flagged":0,"files":)" + std::to_string(f) + R"(,"undone":)" + std::to_string(u) +
           "}";
  };
  std::string save =
      w.save ? R"({"agent":"Cursor","plain":)" + quoted(*w.save) + R"(,"unix":1773140000})"
             : "null";
  return R"({"generated_unix":1773144000,"days":7,"today":)" +
         period(w.todayActions, w.todayStopped, w.todayFiles, 0) + R"(,"week":)" +
         period(w.actions, w.stopped, w.files, w.undone) + R"(,"agents":[)" + cards +
         R"(],"biggest_save":)" + save + R"(,"can_undo":)" + std::to_string(w.canUndo) +
         R"(,"headline":)" + quoted(w.headline) + R"(,"daily":)" + quoted(w.daily) + "}";
}

// An insights model over a fake program; `loadWeek` publishes a week report.
struct Insights {
  // Declared before the model, so it is destroyed after it; the model's runner comes from this
  // program.
  FakeProgram program;
  std::unique_ptr<KestroveBar::InsightsModel> model;

  Insights() {
    KestroveBar::InsightsSeams seams;
    seams.runner = program.runner();
    // Without timers the model loads only when a test asks, which keeps the number of updates
    // predictable.
    seams.timers = false;
    model = std::make_unique<KestroveBar::InsightsModel>(std::move(seams));
  }
  void settle() {
    waitFor([&] { return model->inFlight() == 0; });
  }
  void loadWeek(const WeekSpec& week) {
    // The answer must be in place before load asks for it, and settle must follow, or the test
    // could read the model before the report arrives.
    program.answer("insights week --json", weekJson(week));
    model->load(true);
    settle();
  }
};

inline void saveRender(const QImage& image, const QString& name) {
  QByteArray dir = qgetenv("KESTROVE_VIEW_RENDERS");
  // With the variable unset or empty, ordinary runs write no files.
  if (dir.isEmpty()) return;
  QDir().mkpath(QString::fromLocal8Bit(dir));
  image.save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}

}  // namespace KestroveViews::testing
