/*
 * Changes the recorder settings for one command, or runs the recorder on them in the foreground.
 * `apply` loads the settings, edits them in memory, saves them and builds the text to print. It
 * returns either that text or an error and prints nothing, which leaves the output streams and
 * exit status to `cli`. `run_cli` skips all of this and hands the loaded settings to the main
 * loop.
 */
#include "recorder/command.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <tl/expected.hpp>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "recorder/config.hpp"
#include "recorder/main_loop.hpp"
#include "recorder/own_folders.hpp"
#include "recorder/shadow.hpp"
#include "undo/store.hpp"

namespace kestrove::recorder {

namespace {

std::optional<std::string> home_from_env() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset, so both callers give the same error for it.
  if (!home || !*home) return std::nullopt;
  return std::string(home);
}

std::string megabytes(std::uint64_t bytes) {
  // Decimal megabytes with one digit: 12,345,678 bytes read "12.3 MB", and 2 bytes read "0.0 MB".
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6);
}

// "Undo store: 12.3 MB in 4 entries (kept under 256.0 MB)\n", or nothing without a store.
std::string store_line() {
  auto store = undo::store_dir();
  struct stat st {};
  if (!store || ::stat(store->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  undo::StoreSize size = undo::store_size(*store);
  auto budget = undo::byte_budget(*store, size.bytes);
  return fmt::format("Undo store: {} in {} entr{}{}\n", megabytes(size.bytes), size.entries,
                     size.entries == 1 ? "y" : "ies",
                     budget ? " (kept under " + megabytes(*budget) + ")" : "");
}

// An action that is refused returns before the save below, and every accepted one, `status`
// included, runs through the same save and output.
tl::expected<std::string, Error> apply(const std::string& action,
                                       const std::optional<std::string>& folder, bool json) {
  auto home = home_from_env();
  if (!home) return tl::unexpected(Error::text("HOME is not set"));
  Config config = load_config(*home);
  if (action == "on") {
    config.enabled = true;
  } else if (action == "off") {
    config.enabled = false;
  } else if (action == "add" || action == "remove") {
    if (!folder) return tl::unexpected(Error::text("give a folder"));
    // Resolving first makes a link and its target one entry: with `link` pointing to `work`,
    // adding `link/` lists `work`. A path that cannot be resolved is used as typed, so a folder
    // that is gone can still be removed.
    std::string path = kestrove_core::paths::real_path(*folder).value_or(*folder);
    // Checked on the resolved path, so a link that leads into one of these folders is refused too.
    if (action == "add" && own_folder_holding(own_folders(*home), path)) {
      return tl::unexpected(Error::text(own_folder_refusal(path)));
    }
    if (action == "add") {
      bool listed = false;
      // A folder already listed is not listed twice, but the steps after this still run for it and
      // renew its identity.
      for (const std::string& f : config.folders)
        listed = listed || kestrove_core::paths::same_path(f, path);
      if (!listed) config.folders.push_back(path);
      // Added again after it was replaced: what stands there now is the folder chosen.
      if (auto id = folder_identity(path)) config.folder_ids[path] = *id;
      ::unlink(watch_status_path(*home, path).c_str());
    } else {
      // Identities are dropped by the same comparison as the folders, so none outlives its entry.
      // Removing a folder that is not listed erases nothing and still succeeds.
      std::erase_if(config.folder_ids, [&](const auto& one) {
        return kestrove_core::paths::same_path(one.first, path);
      });
      std::erase_if(config.folders,
                    [&](const std::string& f) { return kestrove_core::paths::same_path(f, path); });
    }
  } else if (action != "status") {
    return tl::unexpected(
        Error::text("unknown action `" + action + "` (status, on, off, add, remove)"));
  }
  // A first `status` therefore creates the file, with the defaults in it.
  if (auto saved = save_config(*home, config); !saved) return tl::unexpected(saved.error());
  if (json) {
    // Readers of this output know the five settings; the folders' identities stay in the file.
    Config shown = config;
    shown.folder_ids.clear();
    auto text = config_text(shown);
    if (!text) return tl::unexpected(text.error());
    std::string out = *text;
    if (out.empty() || out.back() != '\n') out += '\n';
    return out;
  }
  std::string lines;
  for (const std::string& f : config.folders) {
    // The line break goes before each entry but the first, so `lines` stays empty exactly when no
    // folder is listed.
    if (!lines.empty()) lines += '\n';
    lines += "  " + f;
    // What the last shadow build of the folder left out, or why it is not recording.
    const std::string real = kestrove_core::paths::real_path(f).value_or(f);
    if (auto status = shadow_status(*home, real)) lines += "\n    " + *status;
    // Polled (file events not available) or stopped (the folder was replaced).
    if (auto watching = configured_watch_status(*home, f)) lines += "\n    " + *watching;
  }
  if (lines.empty()) lines = "  (no folders)";
  return std::string("Recorder is ") + (config.enabled ? "on" : "off") + ". Watching:\n" + lines +
         "\n" + store_line() + "Changes apply when Tessiva Kestrove restarts.\n";
}

}  // namespace

int cli(const std::string& action, const std::optional<std::string>& folder, bool json) {
  auto out = apply(action, folder, json);
  if (!out) {
    std::fprintf(stderr, "error: %s\n", out.error().full().c_str());
    return 1;
  }
  // Standard output gets text only on success, so a reader of the JSON never meets an error
  // message there.
  std::fputs(out->c_str(), stdout);
  return 0;
}

int run_cli() {
  auto home = home_from_env();
  if (!home) {
    std::fputs("error: HOME is not set\n", stderr);
    return 1;
  }
  auto ran = run_forever(*home, load_config(*home));
  if (!ran) {
    std::fprintf(stderr, "error: %s\n", ran.error().full().c_str());
    return 1;
  }
  return 0;
}

}  // namespace kestrove::recorder
