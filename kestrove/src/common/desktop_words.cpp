/*
 * Turns the program's own macOS texts into their freedesktop wording by plain search and replace.
 * desktop_words builds the table once and keeps it sorted by length; for_desktop walks it in that
 * order over a copy of the text. The one-argument form asks mac_desktop which desktop applies,
 * while the two-argument form lets the caller decide.
 */
#include "common/desktop_words.hpp"

#include <algorithm>

#include "kestrove_platform/desktop.hpp"

namespace kestrove::common {

const std::vector<std::pair<std::string_view, std::string_view>>& desktop_words() {
  // Built on the first call and shared afterwards. The views point at string literals, which live
  // as long as the program, so entries made from temporary strings would dangle.
  static const std::vector<std::pair<std::string_view, std::string_view>> table = [] {
    std::vector<std::pair<std::string_view, std::string_view>> words = {
        // Whole texts whose Linux form says more than a changed noun.
        {"Track every AI app on this Mac (Apple's event logger; needs your password once)",
         "Track every AI app on this computer (needs Apple's event logger: not available on "
         "this system)"},
        {"Watch canary files (FSEvents on macOS)", "Watch canary files (inotify on Linux)"},
        {"Print the Seatbelt profile instead of launching",
         "Print the sandbox's bubblewrap arguments instead of launching, one a line"},
        {"The owner's Mac has not allowed Tessiva Kestrove to record the screen yet (System "
         "Settings \\u203a Privacy & Security \\u203a Screen Recording, then reopen Tessiva "
         "Kestrove).",
         "The owner's computer could not take a picture of the screen yet (the desktop may not "
         "let apps take screenshots)."},
        {"AI help uses Apple\\u2019s on-device model, never a cloud AI",
         "AI help is built in, never a cloud AI"},
        {"AI help uses Apple\u2019s on-device model, never a cloud AI",
         "AI help is built in, never a cloud AI"},
        {"run something as the Mac's administrator",
         "run something as the computer's administrator (root)"},
        {"open your Mac's password Keychain", "open your saved passwords (the keyring)"},
        {"Tessiva Kestrove needs your Mac password", "Tessiva Kestrove needs your password"},
        {"Whole-Mac tracking is off. Turn it on: kestrove tracking on",
         "Whole-computer tracking is not available on this computer (it needs Apple's event "
         "logger)."},
        {"Whole-Mac tracking", "Whole-computer tracking"},
        // Phrases: the Mac as the place things happen, the same words the app uses.
        {"on this Mac", "on this computer"},
        {"on your Mac", "on your computer"},
        {"to your Mac", "to your computer"},
        {"on their Mac", "on their computer"},
        {"the owner's Mac", "the owner's computer"},
        {"The owner's Mac", "The owner's computer"},
        {"on the Mac", "on the computer"},
        {"this Mac only", "this computer only"},
        {"reaches this Mac", "reaches this computer"},
    };
    // Longest first is what lets a whole sentence win: "Whole-Mac tracking" would otherwise
    // rewrite the start of "Whole-Mac tracking is off. Turn it on: ..." and the full entry would
    // no longer match. Entries of equal length keep the order they are written in.
    std::stable_sort(words.begin(), words.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return words;
  }();
  return table;
}

std::string for_desktop(std::string_view text, bool mac) {
  std::string out(text);
  if (mac) return out;
  for (const auto& [from, to] : desktop_words()) {
    // The search resumes after the inserted words, so a replacement that contained its own phrase
    // could not loop. The phrase itself must not be empty: an empty one matches at every position
    // and the loop would not end.
    for (std::size_t at = 0; (at = out.find(from, at)) != std::string::npos; at += to.size()) {
      out.replace(at, from.size(), to);
    }
  }
  return out;
}

bool mac_desktop() { return kestrove_platform::desktop() == kestrove_platform::Desktop::MacOS; }

std::string for_desktop(std::string_view text) { return for_desktop(text, mac_desktop()); }

}  // namespace kestrove::common
