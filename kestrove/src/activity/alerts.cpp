/*
 * Keeps the user's list of watched paths and commands in a JSON file and raises a desktop notice
 * for timeline events newly seen with their watched flag set. Adding or removing a watch reads the
 * whole list, changes it in memory and writes the whole list back. A detached thread polls: it
 * reloads the list, asks the registered timeline source for sessions and lets AlertsPoll pick out
 * what is new. The list is loaded there just to see whether it is empty, since the match itself
 * arrives as a flag on each event. Until a source is set, polls end without a notice.
 */
#include "activity/alerts.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>

#include "activity/quote.hpp"
#include "common/folder_error.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/paths/settings_file.hpp"
#include "kestrove_core/text/trim.hpp"
#include "kestrove_platform/desktop.hpp"
#include "kestrove_platform/own_folder.hpp"
#include "kestrove_platform/process.hpp"
#include "kestrove_platform/thread_name.hpp"
#include "recorder/folders.hpp"
#include "service/desktop.hpp"
#include "undo/path.hpp"

namespace kestrove::activity {

namespace {

namespace paths = kestrove_core::paths;
using kestrove_core::json::Json;

constexpr std::size_t kTimelineEvents = 500;
constexpr auto kPollEvery = std::chrono::seconds(5);

// Guards the slot below. Both are function-local statics, so they are built on first use,
// whichever thread or static initializer gets there first.
std::mutex& source_mutex() {
  static std::mutex m;
  return m;
}

TimelineSource& source_slot() {
  static TimelineSource source;
  return source;
}

// The source is copied under the lock and called after its release, so a slow source does not
// block set_timeline_source, and one that calls it cannot deadlock on this non-recursive mutex.
tl::expected<std::vector<TimelineSession>, std::string> build_timeline(std::size_t limit) {
  TimelineSource source;
  {
    std::lock_guard lock(source_mutex());
    source = source_slot();
  }
  if (source) return source(limit);
  return tl::unexpected(std::string("no timeline to poll"));
}

// A path lies within a watched one when it is the same path or below it, whole components
// compared. Both are absolute here; anything else is compared as written.
bool lies_within(std::string_view path, std::string_view folder) {
  if (folder.empty()) return false;
  return kestrove::undo::path::within(path, folder);
}

// Tells a subcommand from an option or operand: "push" passes, while "-rf", "notes.txt" and words
// over 16 characters do not.
bool is_plain_word(std::string_view word) {
  if (word.empty() || word.size() > 16 || word.front() == '-') return false;
  for (char c : word) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool command_watch_matches(const Watch& watch, const std::string& command) {
  std::string wanted = norm(watch.value);
  // An empty text is found at position 0 of every string, so without this test a blank watch would
  // match every command.
  if (wanted.empty()) return false;
  // The second test finds the watch inside a longer line: "git push" matches "cd /w && git  push"
  // once norm has joined the words with single spaces, though that line's own key is "cd".
  return wanted == command_key(command) || norm(command).find(wanted) != std::string::npos;
}

}  // namespace

std::string alerts_path(const std::string& home) {
  return recorder::config_folder(home) + "/alerts.json";
}

// All or nothing: one element without a text kind and value refuses the whole document. Extra
// members are ignored and unknown kinds are kept, though is_watched matches none of them.
std::optional<std::vector<Watch>> read_watches(std::string_view text) {
  auto json = kestrove_core::json::parse_strict(text);
  if (!json || !json->is_array()) return std::nullopt;
  std::vector<Watch> out;
  for (const auto& item : *json) {
    if (!item.is_object()) return std::nullopt;
    auto kind = item.find("kind");
    auto value = item.find("value");
    if (kind == item.end() || value == item.end() || !kind->is_string() || !value->is_string()) {
      return std::nullopt;
    }
    out.push_back({kind->get<std::string>(), value->get<std::string>()});
  }
  return out;
}

std::vector<Watch> watches(const std::string& home) {
  auto text = kestrove_platform::read_own_file(recorder::config_folder(home), "alerts.json",
                                               paths::kSettingsMaxBytes);
  // A failed read, an absent text and a refused document all give an empty list, so callers cannot
  // tell them apart from having no watches.
  if (!text || !*text) return {};
  return read_watches(**text).value_or(std::vector<Watch>{});
}

tl::expected<void, ErrorChain> save_watches(const std::string& home,
                                            const std::vector<Watch>& list) {
  if (auto made = kestrove_platform::make_own_folder(recorder::config_folder(home)); !made) {
    return tl::unexpected(folder_error(made.error()));
  }
  Json array = Json::array();
  for (const auto& w : list) {
    Json item = Json::object();
    item["kind"] = paths::display(w.kind);
    item["value"] = paths::display(w.value);
    array.push_back(std::move(item));
  }
  // Must come before the replacement: watches() turns an unreadable file into an empty list, so
  // the list about to be written may hold nothing of what is on disk. The check uses the same
  // reader as watches(), and a failure here leaves the file unreplaced.
  auto kept = paths::keep_unread_settings(
      alerts_path(home), [](std::string_view text) { return read_watches(text).has_value(); });
  if (!kept) return tl::unexpected(ErrorChain::text(kept.error()));
  if (auto written = paths::replace_file(alerts_path(home), kestrove_core::json::to_pretty(array));
      !written) {
    return tl::unexpected(ErrorChain::system(written.error()));
  }
  return {};
}

tl::expected<void, ErrorChain> require_full_path(const std::string& value) {
  if (value.starts_with('/')) return {};
  return tl::unexpected(ErrorChain::text(
      fmt::format("{} is not a full path (it must start with /)", paths::display(value))));
}

tl::expected<void, ErrorChain> alert(const std::string& home, const std::string& kind,
                                     const std::string& value) {
  if ((kind != "path" && kind != "command") || kestrove_core::text::trim(value).empty()) {
    return tl::unexpected(ErrorChain::text("tell me about a file, a folder or a command"));
  }
  if (kind == "path") {
    if (auto full = require_full_path(value); !full) return full;
  }
  // A path is stored resolved where real_path can do so, otherwise as given. A command is cut down
  // to its key, so "sudo git push origin" is kept as "git push".
  Watch watch{kind, kind == "path" ? paths::real_path(value).value_or(value) : command_key(value)};
  // Stored texts are UTF-8, so compare in that form too.
  watch.value = paths::display(watch.value);
  auto list = watches(home);
  bool present = false;
  for (const auto& w : list) present = present || w == watch;
  if (!present) list.push_back(std::move(watch));
  return save_watches(home, list);
}

tl::expected<void, ErrorChain> unalert(const std::string& home, const std::string& kind,
                                       const std::string& value) {
  auto removed = remove_watches(home, kind, value);
  if (!removed) return tl::unexpected(removed.error());
  // Removing nothing is an error for this caller, while remove_watches reports it as a plain 0.
  if (*removed == 0) {
    return tl::unexpected(ErrorChain::text(fmt::format(
        "{} is not on your alert list (`kestrove activity list` shows it); nothing was changed",
        paths::display(value))));
  }
  return {};
}

tl::expected<std::size_t, ErrorChain> remove_watches(const std::string& home,
                                                     const std::string& kind,
                                                     const std::string& value) {
  std::optional<std::string> canonical = paths::real_path(value);
  std::string key = command_key(value);
  auto list = watches(home);
  const std::size_t removed = std::erase_if(list, [&](const Watch& w) {
    if (w.kind != kind) return false;
    // A command watch goes if its key is equal or if it would have fired for the given command, so
    // naming a full command line removes the shorter watch that covers it.
    if (kind == "command") return w.value == key || is_watched({w}, {}, value);
    if (kind == "path") {
      // Naming something below a watched folder removes that folder's watch: "/w/a/b" drops a
      // watch on "/w/a", but "/w/a" leaves one on "/w/a/b". The resolved form is tried too because
      // alert stores resolved paths.
      return w.value == value || lies_within(value, w.value) ||
             (canonical && lies_within(*canonical, w.value));
    }
    return false;
  });
  // With no match the file is not rewritten.
  if (removed == 0) return removed;
  if (auto saved = save_watches(home, list); !saved) return tl::unexpected(saved.error());
  return removed;
}

bool is_watched(const std::vector<Watch>& list, const std::vector<std::string>& event_paths,
                const std::optional<std::string>& command) {
  for (const auto& w : list) {
    if (w.kind == "path") {
      for (const auto& p : event_paths) {
        if (lies_within(p, w.value)) return true;
      }
    } else if (w.kind == "command" && command && command_watch_matches(w, *command)) {
      return true;
    }
  }
  return false;
}

// Reduces a command to its program name plus a plain second word. Words holding "=" are dropped
// wherever they stand, as are the wrappers, so "sudo A=1 /usr/bin/git push origin" gives "git
// push" and "rm -rf x" gives "rm". Text with no words left gives an empty key.
std::string command_key(std::string_view command) {
  std::vector<std::string_view> words;
  for (auto word : kestrove_core::text::split_white_space(command)) {
    if (word.find('=') != std::string_view::npos) continue;
    if (word == "env" || word == "sudo" || word == "exec" || word == "command") continue;
    words.push_back(word);
  }
  if (words.empty()) return {};
  std::string_view program = words[0];
  if (auto slash = program.rfind('/'); slash != std::string_view::npos) {
    program = program.substr(slash + 1);
  }
  if (words.size() > 1 && is_plain_word(words[1])) {
    return fmt::format("{} {}", program, words[1]);
  }
  return std::string(program);
}

std::string norm(std::string_view text) {
  std::string out;
  for (auto word : kestrove_core::text::split_white_space(text)) {
    if (!out.empty()) out += ' ';
    out.append(word);
  }
  return out;
}

bool notify(const std::string& title, const std::string& text) {
  // Being set is enough to silence notices, even with an empty value.
  if (std::getenv("KESTROVE_NO_NOTIFY")) return false;
  if (kestrove_platform::desktop() == kestrove_platform::Desktop::Freedesktop) {
    return service::show_notice(paths::display(title), paths::display(text), std::cerr);
  }
  // The texts become part of AppleScript source, so each goes through yaml_str to stand there as a
  // quoted string.
  std::string script = fmt::format("display notification {} with title {}",
                                   yaml_str(paths::display(text)), yaml_str(paths::display(title)));
  auto ran = kestrove_platform::run_capture({"osascript", "-e", script});
  return ran && ran->exit_status == 0;
}

void set_timeline_source(TimelineSource source) {
  std::lock_guard lock(source_mutex());
  source_slot() = std::move(source);
}

// The first call returns nothing and just records keys, so events from before the start raise no
// notice. Unwatched events are recorded as well, so one whose flag turns on later is not announced
// while it stays in the timeline.
std::vector<std::string> AlertsPoll::step(const std::vector<TimelineSession>& timeline) {
  std::vector<std::string> out;
  std::set<std::string> keys;
  for (const auto& session : timeline) {
    for (const auto& event : session.events) {
      std::string key = fmt::format("{}|{}|{}", session.agent, event.unix, event.summary);
      if (primed_ && event.watched && !seen_.count(key)) out.push_back(event.plain);
      keys.insert(std::move(key));
    }
  }
  // Replaced, not merged: memory stays bounded by the latest timeline, and an event that drops out
  // and comes back counts as new.
  seen_ = std::move(keys);
  primed_ = true;
  return out;
}

void poll_once(const std::string& home, AlertsPoll& poll) {
  // Returning before step leaves the poll unprimed while there are no watches, so the first
  // timeline read after a watch is added can still be the silent one.
  if (watches(home).empty()) return;
  auto timeline = build_timeline(kTimelineEvents);
  if (!timeline) return;
  for (const auto& text : poll.step(*timeline)) notify("Tessiva Kestrove", text);
}

void spawn() {
  const char* env = std::getenv("HOME");
  if (!env || !*env) return;
  // Copied into a string that the thread then captures by value, because the thread outlives this
  // call and the environment may change.
  std::string home = env;
  try {
    // The loop has no exit, hence the detach. The poll object lives on the thread's own stack, so
    // its seen keys need no lock.
    std::thread([home] {
      kestrove_platform::set_thread_name("kestrove-alerts");
      AlertsPoll poll;
      for (;;) {
        poll_once(home, poll);
        std::this_thread::sleep_for(kPollEvery);
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread, no alerts; the daemon serves on without them.
  }
}

}  // namespace kestrove::activity
