/*
 * Carries out the agents actions and prints their outcome. cli takes the home folder from HOME,
 * run_action turns the action into one JSON value or an error text, and cli prints that value
 * inside an envelope or passes it to text_of. The actions share two stored things: the saved scan
 * and the user's extras file. watch and unwatch change the extras first and then scan again,
 * because the saved scan records which entries are tracked and would otherwise disagree with the
 * new extras.
 */
#include "agents/command.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>

#include "agents/inventory.hpp"
#include "agents/scan_file.hpp"
#include "agents/user_extras.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/text/trim.hpp"

namespace kestrove::agents {

namespace {

using kestrove_core::json::Json;
namespace protect = kestrove_core::protect;

// Replaces the saved scan with a new one. It must run after the extras have been written, since
// the scan matches against the catalog as it stands at that moment.
void rescan(std::string_view home) { save_scan(home, scan(home, fixed_folders(home))); }

// The entry the user means: the first in `tracked`, then in `unknown`, with exactly this id.
std::optional<Found> find_in_saved_scan(std::string_view home, std::string_view id) {
  // With no readable scan this is simply "not found", so watch still works before the first scan
  // and falls back on the typed value.
  auto saved = read_scan(home);
  if (!saved) return std::nullopt;
  for (const auto* list : {&saved->tracked, &saved->unknown}) {
    for (const Found& f : *list) {
      if (f.id == id) return f;
    }
  }
  // A match is returned as a copy, since the scan it was found in ends with this call.
  return std::nullopt;
}

// A missing key and a value that is not a string both give empty text, so {"id":7} prints as a
// blank and does not throw.
std::string text_or_empty(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

namespace {

std::string scan_text(const Json& data, const Json& unknown) {
  auto tracked = data.find("tracked");
  // A tracked value that is absent or not a list counts as 0. The loop below relies on this: it
  // dereferences the iterator only when count is above 0.
  std::size_t count = tracked != data.end() && tracked->is_array() ? tracked->size() : 0;
  std::string text = fmt::format("Tracked AI apps: {}\n", count);
  if (count) {
    for (const Json& entry : *tracked) {
      text += fmt::format("  {}  ({})\n", text_or_empty(entry, "tracked_as"),
                          text_or_empty(entry, "path"));
    }
  }
  // The caller has already checked that unknown is a list; only tracked is checked in here.
  if (unknown.empty()) {
    text += "No unknown AI apps.\n";
  } else {
    text += "Not tracked yet (worth a look):\n";
    for (const Json& entry : unknown) {
      text += fmt::format("  {}  ({})\n", text_or_empty(entry, "name"), text_or_empty(entry, "id"));
    }
  }
  return text;
}

// What one extra app watches, as the person typed it: its app ids and command names.
std::string watched_names(const Json& extra) {
  std::vector<std::string> names;
  for (const char* key : {"bundle_ids", "cli_names"}) {
    auto list = extra.find(key);
    if (list == extra.end() || !list->is_array()) continue;
    for (const Json& name : *list) {
      if (name.is_string()) names.push_back(name.get<std::string>());
    }
  }
  return fmt::format("{}", fmt::join(names, ", "));
}

// The heading brings its own line break. A missing or empty list gives no text at all, so the
// heading never stands alone.
std::string extras_text(const char* heading, const Json& data, const char* key) {
  auto list = data.find(key);
  if (list == data.end() || !list->is_array() || list->empty()) return {};
  std::string text = heading;
  for (const Json& extra : *list) {
    if (!extra.is_object()) continue;
    text += fmt::format("  {}  ({}: {})\n", text_or_empty(extra, "display_name"),
                        text_or_empty(extra, "id"), watched_names(extra));
  }
  return text;
}

// The saved scan with the apps the person and Tessiva added, so `agents` alone answers the
// question it is asked: which AI apps this computer has and which are watched.
std::string list_text(const Json& data) {
  std::string text;
  auto scan = data.find("scan");
  if (scan != data.end() && scan->is_object() && scan->contains("unknown") &&
      (*scan)["unknown"].is_array()) {
    text = scan_text(*scan, (*scan)["unknown"]);
  } else {
    text = "No scan yet: run `kestrove agents scan`.\n";
  }
  auto apps = data.find("protection");
  if (apps != data.end() && apps->is_array()) {
    std::vector<AppProtection> rows;
    for (const Json& app : *apps) {
      const std::string state = text_or_empty(app, "state");
      // This turns the state word from run_action back into flags. Only "not installed" clears the
      // first flag, so "not connected" ends up as installed, neither protected nor disconnected.
      rows.push_back({text_or_empty(app, "id"), text_or_empty(app, "name"),
                      state != "not installed", state == "protected", state == "disconnected"});
    }
    text += protection_text(rows);
  }
  text += extras_text("Added by you:\n", data, "added");
  text += extras_text("Added by Tessiva:\n", data, "from_tessiva");
  return text;
}

}  // namespace

// The action is not passed in; the keys of the data tell which one ran. A scan has unknown at the
// top level, while a list holds it inside scan, so the first test does not catch a list. A new
// action needs a key set that none of the earlier tests accept, or it prints as another one.
std::string text_of(const Json& data) {
  if (!data.is_object()) return "Done.\n";
  auto unknown = data.find("unknown");
  if (unknown != data.end() && unknown->is_array()) return scan_text(data, *unknown);
  if (data.contains("scan") && data.contains("added")) return list_text(data);
  if (data.contains("removed") && data["removed"].is_string()) {
    return fmt::format("No longer watching {}.\n", data["removed"].get<std::string>());
  }
  if (data.contains("display_name") && data.contains("id")) {
    return fmt::format("Watching {} as an AI app ({}).\n", text_or_empty(data, "display_name"),
                       watched_names(data));
  }
  return "Done.\n";
}

namespace {

// Gives the same JSON value for both output forms. Failures come back as plain text, and cli
// decides where to print them.
tl::expected<Json, std::string> run_action(const std::string& home, const std::string& action,
                                           const std::optional<std::string>& value,
                                           const std::optional<std::string>& name,
                                           const ProtectionReader& read) {
  if (action == "scan") {
    Scan found = scan(home, fixed_folders(home));
    save_scan(home, found);
    return to_json(found);
  }
  if (action == "list") {
    auto saved = read_scan(home);
    // Right after setup, before the daemon's first scan, the list still answers: one scan now.
    if (!saved) {
      saved = scan(home, fixed_folders(home));
      save_scan(home, *saved);
    }
    // The order of the two files matters: index 1 holds the user's own apps and index 0 those from
    // Tessiva.
    auto files = protect::extra_files(home);
    Json data = Json::object();
    data["scan"] = to_json(*saved);
    data["added"] = to_json(protect::read_extras(files[1]));
    data["from_tessiva"] = to_json(protect::read_extras(files[0]));
    if (read) {
      auto apps = read(home);
      // A failing reader fails the whole list, but a first scan made above has been saved by then.
      if (!apps) return tl::unexpected(apps.error());
      Json rows = Json::array();
      for (const AppProtection& app : *apps) {
        Json row = Json::object();
        row["id"] = app.id;
        row["name"] = app.name;
        row["state"] = std::string(state_word(app));
        rows.push_back(std::move(row));
      }
      data["protection"] = std::move(rows);
    }
    return data;
  }
  if (action == "watch") {
    auto stored = watch(home, value, name);
    if (!stored) return tl::unexpected(stored.error());
    return to_json(*stored);
  }
  if (action == "unwatch") {
    auto removed = unwatch(home, value);
    if (!removed) return tl::unexpected(removed.error());
    Json data = Json::object();
    // The dereference is sound because unwatch has already failed for a missing value.
    data["removed"] = *value;
    return data;
  }
  return tl::unexpected(fmt::format("unknown action {} (scan, list, watch, unwatch)", action));
}

}  // namespace

// Reads one character at a time but judges it by its first byte, so a multi-byte letter gives at
// most one hyphen. "Ünïcode App" first becomes "-n-code-app", and the trimming below makes it
// "n-code-app".
std::string slug(std::string_view display_name) {
  std::string out;
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(display_name.data());
  std::size_t i = 0;
  while (i < display_name.size()) {
    char c = display_name[i];
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(display_name.size() - i), &cp);
    // A byte that starts no character counts as one character of its own.
    i += n > 0 ? static_cast<std::size_t>(n) : 1;
    if (c >= '0' && c <= '9') {
      out += c;
    } else if (c >= 'a' && c <= 'z') {
      out += c;
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (out.empty() || out.back() != '-') {
      out += '-';
    }
  }
  auto first = out.find_first_not_of('-');
  // Nothing but hyphens, or no input, ends here. Without this return, substr would get npos as its
  // start and throw.
  if (first == std::string::npos) return {};
  // For "-my-tool-" first is 1 and the last kept index is 7, so the length is 7 - 1 + 1 = 7.
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

tl::expected<protect::ExtraAgent, std::string> watch(std::string_view home,
                                                     const std::optional<std::string>& value,
                                                     const std::optional<std::string>& name) {
  if (!value) return tl::unexpected(std::string("say which app id or command to watch"));
  std::string watched(kestrove_core::text::trim(*value));
  auto found = find_in_saved_scan(home, watched);
  // A given name wins, then the name from the saved scan, then the watched text itself.
  std::string display = name ? *name : found ? found->name : watched;
  // A dot suggests a bundle id, but a command in the saved scan whose name has a dot stays a
  // command.
  bool is_bundle_id = watched.find('.') != std::string::npos && (!found || found->kind == "app");

  protect::ExtraAgent extra;
  // The id comes from the display name and not from the watched value, so watching a second
  // command under the same name replaces the first.
  extra.id = "user-" + slug(display);
  extra.display_name = display;
  (is_bundle_id ? extra.bundle_ids : extra.cli_names).push_back(watched);
  // Checking before the file is touched means a refused entry leaves no folder or file behind.
  if (auto valid = protect::validate_extra(extra); !valid) return tl::unexpected(valid.error());

  auto changed = change_user_extras(home, /*create_folder=*/true, [&](auto extras) {
    // The change is made on the list handed to this callback, not on one read earlier. Erasing and
    // then appending moves a replaced entry to the end.
    std::erase_if(extras, [&](const protect::ExtraAgent& e) { return e.id == extra.id; });
    extras.push_back(extra);
    return tl::expected<std::vector<protect::ExtraAgent>, std::string>(std::move(extras));
  });
  if (!changed) return tl::unexpected(changed.error());
  rescan(home);
  return extra;
}

tl::expected<void, std::string> unwatch(std::string_view home,
                                        const std::optional<std::string>& value) {
  if (!value) return tl::unexpected(std::string("say which one"));
  const std::string& text = *value;
  auto lists = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), text) != list.end();
  };
  // Removing needs no configuration folder, so none is made just to report that nothing matched.
  auto changed = change_user_extras(home, /*create_folder=*/false, [&](auto extras) {
    auto removed = std::erase_if(extras, [&](const protect::ExtraAgent& e) {
      return e.id == text || lists(e.bundle_ids) || lists(e.cli_names);
    });
    using Result = tl::expected<std::vector<protect::ExtraAgent>, std::string>;
    if (removed == 0) {
      return Result(tl::unexpected(
          fmt::format("`{}` is not one you added (built-in and Tessiva apps stay)", text)));
    }
    return Result(std::move(extras));
  });
  if (!changed) return tl::unexpected(changed.error());
  rescan(home);
  return {};
}

int cli(const std::string& action, const std::optional<std::string>& value,
        const std::optional<std::string>& name, bool json, const ProtectionReader& read,
        std::ostream& out, std::ostream& err) {
  // Starts out as the failure, so an unset HOME takes the same path as a failed action.
  tl::expected<Json, std::string> data = tl::unexpected(std::string("HOME is not set"));
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset, as the action's paths are built on it.
  if (home && *home) data = run_action(home, action, value, name, read);

  if (!data) {
    if (json) {
      Json envelope = Json::object();
      // "ok" goes in first so that it is the first key a reader meets, here and in the success
      // case.
      envelope["ok"] = false;
      envelope["error"] = data.error();
      // With json, failures also go to out, so a caller reads one stream and tells the cases apart
      // by "ok" or the exit code.
      out << kestrove_core::json::to_compact(envelope) << "\n" << std::flush;
    } else {
      err << data.error() << "\n" << std::flush;
    }
    return 1;
  }
  if (json) {
    Json envelope = Json::object();
    envelope["ok"] = true;
    envelope["data"] = std::move(*data);
    out << kestrove_core::json::to_compact(envelope) << "\n";
  } else {
    out << text_of(*data);
  }
  out << std::flush;
  return 0;
}

}  // namespace kestrove::agents
