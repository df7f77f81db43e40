#pragma once
// The user's consent and auto-connect choices, kept in `auto-connect.json` of the
// configuration folder.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "connect/detect.hpp"

namespace kestrove::connect {

struct Prefs {
  std::uint32_t version = 1;  // written back unchanged
  bool consented = false;
  bool auto_protect_new = true;
  std::set<std::string> disconnected;  // ids the user disconnected; left alone when connecting
  std::set<std::string> known;         // ids a connect run has handled
  bool operator==(const Prefs&) const = default;
};

// The file's text form: all five keys required (others ignored), no key twice; anything else
// gives none.
std::optional<Prefs> parse_prefs(std::string_view text);
// Pretty JSON, keys in declaration order, sets as sorted arrays, no final newline.
std::string prefs_text(const Prefs& prefs);

std::string prefs_path(const std::string& home);
// Never fails: a missing, unreadable or invalid file gives the defaults.
Prefs load_prefs(const std::string& home);
// Creates the configuration folder and replaces the file whole, so a crash leaves either the
// old or the new choices.
tl::expected<void, Error> save_prefs(const std::string& home, const Prefs& prefs);

}  // namespace kestrove::connect
