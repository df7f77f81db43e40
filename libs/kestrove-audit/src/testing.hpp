#pragma once
// Fixtures shared by the audit library's tests: a private temporary folder and sample records.

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kestrove_core/model/action.hpp"
#include "kestrove_core/model/decision.hpp"

namespace kestrove_audit::testing {

// A fresh folder, removed with everything in it. It lives in memory (/dev/shm) where that is
// available: most tests check what the files hold, and a disk's syncs would only slow them
// down. `on_disk` is for tests that need the syncs to take real time.
class TempDir {
 public:
  explicit TempDir(bool on_disk = false) {
    const char* base = std::getenv("KESTROVE_TEST_TMP");
    std::filesystem::path root = base != nullptr ? base : "/tmp";
    if (!on_disk && ::access("/dev/shm", W_OK) == 0) root = "/dev/shm";
    std::filesystem::create_directories(root);
    std::string pattern = (root / "audit-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline kestrove_core::model::action::Action shell_action(std::string raw,
                                                         std::string session = "s-1") {
  using namespace kestrove_core::model;
  action::Action a;
  a.context.agent = context::AgentKind::Claude;
  a.context.session_id = std::move(session);
  a.context.cwd = "/work";
  action::CommandNode node;
  node.argv = {"echo", raw};
  a.kind = action::Shell{action::ArgvTree{node}, std::move(raw), "/work", {}};
  return a;
}

inline kestrove_core::model::decision::Decision decision(
    kestrove_core::model::decision::Outcome outcome = kestrove_core::model::decision::Outcome::Allow,
    std::optional<std::string> rule_id = std::nullopt, double risk = 0.25) {
  kestrove_core::model::decision::Decision d;
  d.outcome = outcome;
  d.rule_id = std::move(rule_id);
  d.risk_score = *kestrove_core::model::decision::RiskScore::make(risk);
  return d;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace kestrove_audit::testing
