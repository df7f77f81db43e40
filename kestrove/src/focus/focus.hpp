#pragma once
// One timeline event as the sentence people see ("Cursor changed 3 files in Projects › shop:
// cart.js, api.js and 1 more."), with what it acted on, where, the one file involved, its
// command and whether it is routine background work. Also names the sensitive settings a path
// belongs to and tells an app's own data from the rest of the home folder.
//
// Works on texts; the only looks at the disk (whether a command's path argument exists and
// whether we may look at it) go through the callbacks of `FocusInput`.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/record.hpp"

namespace kestrove::focus {

struct FocusInput {
  std::optional<std::string> folder;  // where the activity happened, when known
  std::string home;
  std::string app;  // as the sentence names it, qualifier ("(probably)", "(84% sure)") included
  std::string kind;
  std::string decision;
  std::string summary;
  std::vector<recorder::Touched> items;
  std::string plain;  // the sentence already made for the event
  bool suspicious = false;
  bool has_approver = false;
  // Set for an agent action that is no command (a network request, an MCP tool call): what it
  // reached (the host, or the tool and its server). Such an event keeps its sentence and has
  // no command, so nothing offers to block it as one.
  std::optional<std::string> request;
  // The part of a command the deciding rule matched, when the record kept it: the sentence
  // names that part. Without it, the first part of a list that does more than print.
  std::optional<std::string> matched_part;
  // Whether a command's path argument exists (links followed) and whether we may look at it.
  // Unset: the file system and the recorder's access rule under HOME (skipped without HOME).
  std::function<bool(const std::string&)> exists;
  std::function<bool(const std::string&)> may_look;
};

struct Focus {
  std::string text;
  std::optional<std::string> target;
  std::optional<std::string> place;
  std::optional<std::string> path;
  std::optional<std::string> command;
  bool background = false;
  bool operator==(const Focus&) const = default;
};

Focus focus(const FocusInput& input);

// The plain name of the sensitive setting `path` belongs to ("SSH keys folder (id_ed25519)"),
// or none.
std::optional<std::string> setting(std::string_view home, std::string_view path);

// Whether `path` lies in the data folder of the app named `app` under the home folder.
bool belongs_to(std::string_view home, std::string_view app, std::string_view path);

// The helpers behind `focus`, open for tests.
std::string place(std::string_view home, std::string_view folder);
std::string name_of(std::string_view home, std::string_view path);
bool own_state(std::string_view home, std::string_view path);
bool read_only(std::string_view command);
std::vector<std::string> words(std::string_view command);
std::string program(std::string_view command);
std::string short_command(std::string_view command);
bool noise(std::string_view path);

}  // namespace kestrove::focus
