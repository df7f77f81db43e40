/*
 * Installs, removes and inspects the agents' hooks by running each settings file through the same
 * steps: read the bytes, parse them, let the agent's installer edit the document, and write only
 * if the edit changed something. Install saves the earlier bytes as a backup before it writes.
 * Uninstall replays the install on the latest backup and compares the result with the file, which
 * decides between restoring the earlier state and taking out just our entries. Inspection runs the
 * reading half and turns failures into messages.
 */
#include "integration/hook_installer.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/careful_write.hpp"
#include "integration/hook_command.hpp"
#include "kestrove_core/json/number_text.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"

namespace kestrove::install {
namespace {

using kestrove_core::paths::display;

// Any failure of stat counts as absent, including a dangling link or a folder that may not be
// searched.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string parent_of(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

// The file's bytes, or none when it does not exist. FIFOs and devices in a settings file's
// place are refused without blocking.
tl::expected<std::optional<std::string>, std::error_code> read_file(const std::string& path) {
  auto bytes = kestrove_core::paths::read_regular_file(path);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  // Only a missing file becomes the empty inner value. Other failures stay errors, so an
  // unreadable settings file is never taken for an absent one and replaced.
  if (bytes.error() == std::errc::no_such_file_or_directory) return std::nullopt;
  return tl::unexpected(bytes.error());
}

tl::expected<Json, Error> parse(std::string_view bytes, const std::string& what) {
  // Numbers we do not touch are written back as they were.
  auto document = kestrove_core::json::parse_keeping_numbers(bytes);
  if (!document) return tl::unexpected(Error::text(document.error().to_string()).context(what));
  return std::move(*document);
}

// The bytes are kept beside the document because the edits change the document in place, while the
// backup and the uninstall comparison need the file exactly as it was read.
struct Settings {
  std::string path;
  std::optional<std::string> bytes;  // none: no file
  Json document;
};

// Reads and parses one settings file; a missing file is an empty document.
tl::expected<Settings, Error> read_settings(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes)
    return tl::unexpected(Error::system(bytes.error()).context("cannot read " + display(path)));
  Settings out{path, std::move(*bytes), Json::object()};
  if (out.bytes) {
    auto document = parse(*out.bytes, display(path) + " is not valid JSON");
    if (!document) return tl::unexpected(document.error());
    out.document = std::move(*document);
  }
  return out;
}

bool flagged(Agent agent, bool claude, bool cursor, bool codex) {
  switch (agent) {
    case Agent::Claude:
      return claude;
    case Agent::Cursor:
      return cursor;
    case Agent::Codex:
      return codex;
  }
  return false;
}

// An empty variable counts as unset, so an empty HOME cannot turn the settings paths into relative
// ones.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::string_view HookInstaller::relative_config_path() const {
  return install::relative_config_path(agent());
}

bool HookInstaller::is_detected(const std::string& home) const {
  std::string path = kestrove_core::paths::join(home, relative_config_path());
  // The folder alone is enough, so an agent that has not yet written a settings file is still
  // detected.
  return exists(path) || exists(parent_of(path));
}

// Claude Code and Codex share these three edits and differ only in the agent and the label passed
// along.
tl::expected<Edit, Error> PreToolUseHookInstaller::merge_hook(Json& document,
                                                              const std::string& command) const {
  return merge_pre_tool_use(document, command, agent_, label_);
}
tl::expected<Edit, Error> PreToolUseHookInstaller::remove_hook(Json& document) const {
  return remove_pre_tool_use(document, agent_, label_);
}
tl::expected<std::vector<std::string>, Error> PreToolUseHookInstaller::diagnose_hook(
    const Json& document, const std::string& command) const {
  return diagnose_pre_tool_use(document, command, agent_, label_);
}

tl::expected<Edit, Error> CursorHookInstaller::merge_hook(Json& document,
                                                          const std::string& command) const {
  return merge_cursor_hooks(document, command);
}
tl::expected<Edit, Error> CursorHookInstaller::remove_hook(Json& document) const {
  return remove_cursor_hooks(document);
}
tl::expected<std::vector<std::string>, Error> CursorHookInstaller::diagnose_hook(
    const Json& document, const std::string& command) const {
  return diagnose_cursor_hooks(document, command);
}

tl::expected<std::string, Error> home_from_env() {
  auto home = env("HOME");
  if (!home) return tl::unexpected(Error::text("HOME is not set"));
  return *home;
}

// The order here is the order of processing and of the result lists, so it has to match kAgents.
Installer Installer::make(std::string home, std::string program) {
  Installer out{std::move(home), std::move(program), {}};
  out.installers.push_back(std::make_unique<ClaudeHookInstaller>());
  out.installers.push_back(std::make_unique<CursorHookInstaller>());
  out.installers.push_back(std::make_unique<CodexHookInstaller>());
  return out;
}

tl::expected<Installer, Error> Installer::from_env() {
  auto home = home_from_env();
  if (!home) return tl::unexpected(home.error());
  auto program = current_program();
  if (!program) return tl::unexpected(program.error());
  return make(std::move(*home), std::move(*program));
}

std::string Installer::config_path(const HookInstaller& installer) const {
  return kestrove_core::paths::join(home, installer.relative_config_path());
}

tl::expected<std::vector<Agent>, Error> Installer::install(bool claude, bool cursor, bool codex,
                                                           bool all) const {
  // With no flags, or with `all`, detected agents join in. A flagged agent is handled even when
  // undetected: `claude` plus `all` covers Claude Code regardless, and Cursor and Codex only if
  // found.
  bool automatic = !(claude || cursor || codex) || all;
  std::vector<Agent> processed;
  for (const auto& installer : installers) {
    Agent agent = installer->agent();
    if (!flagged(agent, claude, cursor, codex) && !(automatic && installer->is_detected(home))) {
      continue;
    }
    auto settings = read_settings(config_path(*installer));
    if (!settings) return tl::unexpected(settings.error());
    auto edit = installer->merge_hook(settings->document, hook_command(program, agent));
    if (!edit) return tl::unexpected(edit.error());
    // An unchanged edit writes nothing and leaves no new backup, yet the agent is still listed as
    // processed.
    if (*edit == Edit::Changed) {
      std::string folder = parent_of(settings->path);
      std::error_code ec;
      // The folder comes first because the backup is written next to the settings file; a flagged
      // but undetected agent may have no folder yet.
      std::filesystem::create_directories(folder, ec);
      if (ec) return tl::unexpected(Error::system(ec).context("cannot create " + display(folder)));
      // The backup must precede the write, and its failure ends the run with the settings file
      // untouched. Empty `bytes` record that there was no file, which lets an uninstall delete it
      // again.
      auto backup = write_backup(settings->path, settings->bytes);
      if (!backup) return tl::unexpected(backup.error());
      auto written = atomic_write(settings->path, encoded(settings->document));
      if (!written) return tl::unexpected(written.error());
    }
    processed.push_back(agent);
  }
  return processed;
}

tl::expected<std::vector<Agent>, Error> Installer::uninstall_selected(bool claude, bool cursor,
                                                                      bool codex) const {
  // Unlike install, no detection is involved: without flags every agent is looked at, and those
  // without a settings file are skipped below.
  bool every = !(claude || cursor || codex);
  std::vector<Agent> removed;
  for (const auto& installer : installers) {
    Agent agent = installer->agent();
    if (!every && !flagged(agent, claude, cursor, codex)) continue;
    auto settings = read_settings(config_path(*installer));
    if (!settings) return tl::unexpected(settings.error());
    if (!settings->bytes) continue;
    const std::string& path = settings->path;
    // This edit answers whether the file holds anything of ours, and its document is what gets
    // written if the backup turns out not to match.
    auto edit = installer->remove_hook(settings->document);
    if (!edit) return tl::unexpected(edit.error());
    if (*edit == Edit::Unchanged) continue;

    // When the file is exactly what our install made of the latest backup, the backup's bytes
    // (or the file's absence) come back; otherwise only our entries go.
    auto backup = latest_backup(path);
    if (!backup) return tl::unexpected(backup.error());
    bool restored = false;
    if (*backup) {
      const std::string& backup_path = (*backup)->path;
      auto bytes = read_file(backup_path);
      // A backup that was found but has vanished by now is an error like an unreadable one, rather
      // than a reason to fall back to removing entries.
      if (!bytes || !*bytes) {
        std::error_code ec =
            bytes ? std::make_error_code(std::errc::no_such_file_or_directory) : bytes.error();
        return tl::unexpected(
            Error::system(ec).context("cannot read backup " + display(backup_path)));
      }
      // An absent marker stands for the empty document that install starts from when there is no
      // file, so the replay below begins at the same point.
      Json earlier = Json::object();
      if (!(*backup)->absent) {
        auto document = parse(**bytes, "backup " + display(backup_path) + " is not valid JSON");
        if (!document) return tl::unexpected(document.error());
        earlier = std::move(*document);
      }
      // The merge works on a copy because `earlier` is needed without the new hook when the backup
      // is restored.
      Json merged_earlier = earlier;
      auto merged = installer->merge_hook(merged_earlier, hook_command(program, agent));
      if (!merged) return tl::unexpected(merged.error());
      // The replay must match byte for byte. If the user added one setting after the install, the
      // texts differ and the file is kept, minus our entries. The command uses the current program
      // path, so the match depends on that as well.
      if (encoded(merged_earlier) == *settings->bytes) {
        if ((*backup)->absent) {
          if (::unlink(path.c_str()) != 0) {
            return tl::unexpected(Error::system("cannot remove " + display(path), errno));
          }
        } else {
          // The backup may hold a hook of ours from an earlier install (from another program
          // path: an upgrade moves the program); it goes too, so uninstall never leaves a hook
          // of ours behind. Without one, the user's bytes come back exactly.
          auto ours = installer->remove_hook(earlier);
          if (!ours) return tl::unexpected(ours.error());
          // The raw backup bytes are used when nothing was removed, since encoding the document
          // again could alter the user's layout.
          auto written = atomic_write(path, *ours == Edit::Changed ? encoded(earlier) : **bytes);
          if (!written) return tl::unexpected(written.error());
        }
        restored = true;
      }
    }
    // The file has changed since the backup, or there is no backup, so the user's later edits are
    // kept and the document without our entries is written in encoded form.
    if (!restored) {
      auto written = atomic_write(path, encoded(settings->document));
      if (!written) return tl::unexpected(written.error());
    }
    removed.push_back(agent);
  }
  return removed;
}

std::vector<HookInspection> Installer::inspect_hooks() const {
  std::vector<HookInspection> out;
  for (const auto& installer : installers) {
    HookInspection inspection{
        installer->agent(), config_path(*installer), installer->is_detected(home), {}};
    auto& messages = inspection.messages;
    // The checks run from the outside in and stop at the first that fails, so an undetected agent
    // gets a single message and its file is not read. Names declared in one condition stay in
    // scope for the later branches, which is how `bytes` reaches the parser.
    if (!inspection.detected) {
      messages.emplace_back("agent installation was not detected");
    } else if (auto bytes = read_file(inspection.path); !bytes) {
      messages.push_back("cannot read config: " + bytes.error().message());
    } else if (!*bytes) {
      messages.emplace_back("hook config is missing");
    } else if (auto document = kestrove_core::json::parse_strict(**bytes); !document) {
      // Nothing is written back here, so this parse has no need to keep the original number texts
      // as the editing paths do.
      messages.push_back("config is not valid JSON: " + document.error().to_string());
    } else {
      auto problems = installer->diagnose_hook(*document, hook_command(program, inspection.agent));
      if (problems) {
        messages = std::move(*problems);
      } else {
        // A diagnosis that fails outright becomes a message too, so one agent's broken settings do
        // not hide the results of the others.
        messages.push_back(problems.error().message());
      }
    }
    out.push_back(std::move(inspection));
  }
  return out;
}

}  // namespace kestrove::install
