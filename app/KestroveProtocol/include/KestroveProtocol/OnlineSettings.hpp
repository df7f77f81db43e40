#pragma once
// The two online switches the command-line program keeps in `online.json`. The app only reads
// the file; it changes the switches by running the program's commands.

#include <string>

#include "KestroveProtocol/Env.hpp"
#include "KestroveProtocol/JsonReading.hpp"

namespace KestroveProtocol {

struct OnlineSettings {
  bool updateCheck = true;
  bool remoteConfig = true;

  // `online.json` in the program's configuration folder under the home folder.
  static std::string fileURL(const Env& env);
  // Never fails: a missing, unreadable or malformed file gives both switches on.
  static OnlineSettings load(const std::string& path);

  // Absent or null switches read as on.
  static Read<OnlineSettings> fromJson(const Json& value);
  Json toJson() const;
  bool operator==(const OnlineSettings&) const = default;
};

}  // namespace KestroveProtocol
