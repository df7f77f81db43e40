/*
 * Turns protection rows into the words that status commands print. One pass sorts each row into
 * protected, installed but not protected, or not installed, and the sentences come out in that
 * order; `protection_text` only adds the line ends.
 */
#include "agents/protection.hpp"

#include <fmt/format.h>

namespace kestrove::agents {

bool is_protected(const AppProtection& app) { return app.installed && app.connected; }

std::string_view state_word(const AppProtection& app) {
  // Tested first, so an app that is marked connected but is not installed still reads "not
  // installed", in line with `is_protected`.
  if (!app.installed) return "not installed";
  if (app.connected) return "protected";
  return app.disconnected ? "disconnected" : "not connected";
}

std::vector<std::string> protection_sentences(const std::vector<AppProtection>& apps) {
  std::string protected_names, open_names;
  std::size_t protected_count = 0, open_count = 0, missing = 0;
  for (const AppProtection& app : apps) {
    if (!app.installed) {
      ++missing;
    } else if (is_protected(app)) {
      // The count is 0 before the first name, so a comma goes only between names: "A", then "A,
      // B".
      protected_names += (protected_count++ ? ", " : "") + app.name;
    } else {
      open_names += fmt::format("{}{} ({})", open_count++ ? ", " : "", app.name,
                                app.disconnected ? "disconnected by you" : "not connected");
    }
  }
  std::vector<std::string> out;
  // This sentence is there even for an empty list; the other two need a count above zero.
  out.push_back(protected_count
                    ? fmt::format("Protected ({}): {}", protected_count, protected_names)
                    : std::string("Protected: none"));
  if (open_count) {
    out.push_back(fmt::format("Installed, not protected ({}): {}", open_count, open_names));
  }
  if (missing) {
    out.push_back(
        fmt::format("Not installed: {} of the AI apps Tessiva Kestrove knows "
                    "(`kestrove protect list` names them)",
                    missing));
  }
  return out;
}

std::string protection_text(const std::vector<AppProtection>& apps) {
  std::string out;
  for (const std::string& sentence : protection_sentences(apps)) out += sentence + ".\n";
  return out;
}

}  // namespace kestrove::agents
