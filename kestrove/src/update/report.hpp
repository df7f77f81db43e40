#pragma once
// What one `update` run found or did, and how it is printed.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "common/version.hpp"
#include "update/appcast.hpp"

namespace kestrove::update {

// The program's own version, the one every feed is compared with.
inline constexpr std::string_view kCurrentVersion = kestrove::kVersion;

struct Report {
  std::string status;
  std::string message;
  std::string current{kCurrentVersion};
  std::optional<std::string> latest;  // the feed's version
  std::string notes;
  std::string kind;                     // "app", "homebrew" or "cli"
  std::optional<std::string> relaunch;  // the replaced app bundle, to reopen
};

// A report with only a status, a message and the installation kind.
Report simple(std::string status, std::string message, std::string kind);
// "available" when the feed offers a newer version, else "up_to_date".
Report availability(const Appcast& feed, std::string kind);

// The message, the notes indented by two spaces, and for "available" the install hint.
void print_text(const Report& report, std::ostream& out);
// One pretty-printed object; `latest`, `notes` and `relaunch` only when present.
std::string to_json_text(const Report& report);

}  // namespace kestrove::update
