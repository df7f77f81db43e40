/*
 * Turns log stamps into local clock text and pulls the protected names out of a setup JSON. Both
 * time functions parse the stamp and take its parts from the calendar passed in, but fall back
 * differently: one gives an empty string, the other the text it was given.
 */
#include "KestroveBar/Formatting.hpp"

#include <fmt/format.h>

#include "KestroveBar/AppFiles.hpp"
#include "kestrove_core/time/rfc3339.hpp"

namespace KestroveBar {

std::string shortTime(std::string_view timestamp, const KestroveProtocol::Calendar& calendar) {
  auto when = kestrove_core::time::parse(timestamp);
  if (!when) return {};
  auto parts = calendar.components(*when);
  if (!parts.hour || !parts.minute) return {};
  return fmt::format("{:02}:{:02}", *parts.hour, *parts.minute);
}

std::string logTime(std::string_view timestamp, const KestroveProtocol::Calendar& calendar) {
  auto when = kestrove_core::time::parse(timestamp);
  if (!when) return std::string(timestamp);
  auto p = calendar.components(*when);
  if (!p.year || !p.month || !p.day || !p.hour || !p.minute) return std::string(timestamp);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", *p.year, *p.month, *p.day, *p.hour,
                     *p.minute);
}

std::vector<std::string> protectedNames(std::string_view setupJSON) {
  auto object = parseJsonObject(setupJSON);
  if (!object) return {};
  auto it = object->find("protected");
  if (it == object->end() || !it->is_array()) return {};
  std::vector<std::string> names;
  for (const auto& v : *it) {
    // One entry that is not a string voids the whole list: ["a", 1] gives no names, not "a" alone.
    if (!v.is_string()) return {};
    names.push_back(v.get<std::string>());
  }
  return names;
}

}  // namespace KestroveBar
