#pragma once
// Puts our hook into each agent's settings file in the home folder, takes it out again and
// inspects it. Each changing write leaves a sibling backup (or an absent marker when there was
// no file), so an uninstall right after an install restores the user's exact bytes.

#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "common/install_error.hpp"
#include "common/program.hpp"
#include "integration/agent.hpp"
#include "integration/settings_document.hpp"

namespace kestrove::install {

// One agent's installer: where its settings live and the three document edits.
class HookInstaller {
 public:
  virtual ~HookInstaller() = default;
  virtual Agent agent() const = 0;
  virtual tl::expected<Edit, Error> merge_hook(Json& document,
                                               const std::string& command) const = 0;
  virtual tl::expected<Edit, Error> remove_hook(Json& document) const = 0;
  // The problems of our hook; empty when it is installed and runs `command`.
  virtual tl::expected<std::vector<std::string>, Error> diagnose_hook(
      const Json& document, const std::string& command) const = 0;

  std::string_view relative_config_path() const;
  // The settings file, or else the folder that would hold it, exists (links followed).
  bool is_detected(const std::string& home) const;
};

// Claude Code and Codex: one PreToolUse entry.
class PreToolUseHookInstaller : public HookInstaller {
 public:
  PreToolUseHookInstaller(Agent agent, std::string_view label) : agent_(agent), label_(label) {}
  Agent agent() const override { return agent_; }
  tl::expected<Edit, Error> merge_hook(Json& document, const std::string& command) const override;
  tl::expected<Edit, Error> remove_hook(Json& document) const override;
  tl::expected<std::vector<std::string>, Error> diagnose_hook(
      const Json& document, const std::string& command) const override;

 private:
  Agent agent_;
  std::string_view label_;
};

class ClaudeHookInstaller : public PreToolUseHookInstaller {
 public:
  ClaudeHookInstaller() : PreToolUseHookInstaller(Agent::Claude, "Claude settings") {}
};

class CodexHookInstaller : public PreToolUseHookInstaller {
 public:
  CodexHookInstaller() : PreToolUseHookInstaller(Agent::Codex, "Codex hooks") {}
};

// Cursor: one fail-closed entry per event.
class CursorHookInstaller : public HookInstaller {
 public:
  Agent agent() const override { return Agent::Cursor; }
  tl::expected<Edit, Error> merge_hook(Json& document, const std::string& command) const override;
  tl::expected<Edit, Error> remove_hook(Json& document) const override;
  tl::expected<std::vector<std::string>, Error> diagnose_hook(
      const Json& document, const std::string& command) const override;
};

struct HookInspection {
  Agent agent = Agent::Claude;
  std::string path;  // the settings file
  bool detected = false;
  std::vector<std::string> messages;  // empty: installed and pointing at this program
};

// The home folder from HOME ("HOME is not set" when unset or empty).
tl::expected<std::string, Error> home_from_env();
using kestrove::current_program;

struct Installer {
  std::string home;
  std::string program;                                     // goes into every hook command line
  std::vector<std::unique_ptr<HookInstaller>> installers;  // Claude Code, Cursor, Codex

  static Installer make(std::string home, std::string program);
  static tl::expected<Installer, Error> from_env();

  // Installs for the flagged agents, and for every detected one when no agent flag is set or
  // `all` is. Lists the agents processed, changed or not. The first error ends the run; files
  // written before it stay.
  tl::expected<std::vector<Agent>, Error> install(bool claude, bool cursor, bool codex,
                                                  bool all) const;
  // Removes our hooks of the flagged agents (every agent when none is flagged) and lists those
  // whose file changed. A file untouched since the install gets its earlier bytes back, or is
  // deleted when it did not exist before.
  tl::expected<std::vector<Agent>, Error> uninstall_selected(bool claude, bool cursor,
                                                             bool codex) const;
  // Never fails: every problem is a message.
  std::vector<HookInspection> inspect_hooks() const;

  std::string config_path(const HookInstaller& installer) const;
};

}  // namespace kestrove::install
