#pragma once
// Two small readers of files the command-line program writes in the state folder: the AI apps
// the inventory found but does not know, and the recorder's access hand-off. Each call reads
// the file afresh; every failure reads as nothing found.

#include <string>
#include <vector>

namespace KestroveBar {

struct UnknownAgent {
  std::string name;
  std::string id;    // a bundle identifier or a command name
  std::string kind;  // "app" or "command"
  bool operator==(const UnknownAgent&) const = default;

  // The "unknown" list of installed-agents.json in `stateDirectory`, in file order; empty when
  // the file, the list or any of its records is unreadable.
  static std::vector<UnknownAgent> load(const std::string& stateDirectory);
  static std::vector<UnknownAgent> parse(std::string_view text);
};

namespace UndoAccess {

inline constexpr const char* kTrackerDaemon =
    "/Library/LaunchDaemons/com.tessiva.kestrove.tracker.plist";

struct Access {
  std::vector<std::string> denied;
  std::vector<std::string> appFolders;
  bool read = false;  // the file was a JSON object
};
// recorder-access.json's two lists; anything but a list of texts counts as empty.
Access parse(std::string_view text);

// Undo copies are kept for the AI apps' folders.
bool copiesOn(const std::string& stateDirectory);
// The tracker helper is installed (its launch daemon file under `systemRoot`) but has no
// access yet.
bool needsSwitch(const std::string& stateDirectory, const std::string& systemRoot = "");

}  // namespace UndoAccess
}  // namespace KestroveBar
