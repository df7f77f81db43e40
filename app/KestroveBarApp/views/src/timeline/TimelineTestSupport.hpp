#pragma once
// A fake `kestrove` for the timeline's tests: a shell script named by KESTROVE_BIN that answers
// from files in its folder and records every argument vector it was given.

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KestroveBar/ModelRuns.hpp"
#include "KestroveBar/ProtocolSeams.hpp"
#include "KestroveProtocol/Host.hpp"
#include "KestroveViews/TimelineViews.hpp"

namespace KestroveViews::testing {

namespace fs = std::filesystem;

template <typename Pred>
bool waitFor(Pred done, int ms = 30000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    ::usleep(1000);
  }
  return true;
}

inline void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Desktop final : public KestroveBar::Desktop {
 public:
  void openApplication(const std::string&) override {}
  void reveal(const std::string&) override {}
  void quit() override {}
  bool openUrl(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
  std::vector<std::string> opened;
};

// The script answers:
//   dashboard --json        dashboard.json, or dashboard.err on standard error with exit 1
//   activity …              activity.out, activity.err, exit activity.code
//   tracking status --json  tracking.json
//   tracking <verb>         tracking.out, tracking.err, exit tracking.code
//   agents watch …          agents.out, agents.err, exit agents.code
// Every answer but the two reads waits while the file "hold" exists.
struct FakeKestrove {
  fs::path dir;
  fs::path home;
  Desktop desktop;
  std::vector<std::string> copied;

  explicit FakeKestrove(const std::string& name) {
    const char* base = std::getenv("KESTROVE_TEST_TMP");
    dir = fs::path(base ? base : "/tmp") / ("timeline-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    home = dir / "home";
    fs::create_directories(home);
    writeFile(dir / "kestrove", R"SH(#!/bin/sh
d="$(dirname "$0")"
for a in "$@"; do printf '%s\037' "$a"; done >> "$d/argv.log"
echo >> "$d/argv.log"
answer() { while [ -f "$d/hold" ]; do sleep 0.02; done; [ -f "$d/$1.out" ] && cat "$d/$1.out"; [ -f "$d/$1.err" ] && cat "$d/$1.err" >&2; exit "$(cat "$d/$1.code" 2>/dev/null || echo 0)"; }
case "$1" in
  dashboard)
    if [ -f "$d/dashboard.err" ]; then cat "$d/dashboard.err" >&2; exit 1; fi
    cat "$d/dashboard.json" ;;
  activity) answer activity ;;
  tracking)
    if [ "$2" = status ]; then cat "$d/tracking.json" 2>/dev/null; exit 0; fi
    answer tracking ;;
  agents) answer agents ;;
esac
)SH");
    ::chmod((dir / "kestrove").c_str(), 0755);
  }
  ~FakeKestrove() {
    KestroveBar::workerPool().waitForDone(5000);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void set(const std::string& file, const std::string& text) { writeFile(dir / file, text); }
  void unset(const std::string& file) { fs::remove(dir / file); }

  KestroveProtocol::Env env() const {
    return KestroveProtocol::Env::fixed({{"HOME", home.string()},
                                         {"KESTROVE_BIN", (dir / "kestrove").string()},
                                         {"PATH", "/usr/bin:/bin"}},
                                        home.string());
  }

  TimelineSeams seams() {
    TimelineSeams s;
    KestroveProtocol::Host host;
    host.env = env();
    s.runner = KestroveBar::cliRunner(host);
    s.env = env();
    s.desktop = &desktop;
    s.systemRoot = (dir / "root").string();
    s.copyText = [this](const std::string& text) { copied.push_back(text); };
    s.macFacilities = true;  // the tracker's own path; tests of another desktop say so
    return s;
  }

  // Every recorded run, each as its argument vector.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(readFile(dir / "argv.log"));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> args;
      std::string arg;
      for (char c : line) {
        if (c == '\037') {
          args.push_back(arg);
          arg.clear();
        } else {
          arg += c;
        }
      }
      out.push_back(args);
    }
    return out;
  }
  std::vector<std::vector<std::string>> runsOf(const std::string& first) const {
    std::vector<std::vector<std::string>> out;
    for (auto& run : runs()) {
      if (!run.empty() && run[0] == first) out.push_back(run);
    }
    return out;
  }
};

}  // namespace KestroveViews::testing
