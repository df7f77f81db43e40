#include "KestroveProtocol/UIStrings.hpp"

#include "KestroveProtocol/TextCase.hpp"
#include "kestrove_platform/desktop.hpp"

#ifndef KESTROVE_MAKER_HOST
#error "KESTROVE_MAKER_HOST must name the maker's web host (a CMake cache value)"
#endif
#ifndef KESTROVE_PRODUCT_PAGE
#error "KESTROVE_PRODUCT_PAGE must name the product's web page (a CMake cache value)"
#endif

namespace KestroveProtocol::UIStrings {

// The constants, each defined once from the table. Aliases are defined after every text, so
// the text they name is already set when they are.
#define KESTROVE_TEXT(group, name, key, text) const std::string_view name = text;
#define KESTROVE_ALIAS(group, name, key, of)
#include "KestroveProtocol/UIStringsTable.inc"
#undef KESTROVE_TEXT
#undef KESTROVE_ALIAS

#define KESTROVE_TEXT(group, name, key, text)
#define KESTROVE_ALIAS(group, name, key, of) const std::string_view name = of;
#include "KestroveProtocol/UIStringsTable.inc"
#undef KESTROVE_TEXT
#undef KESTROVE_ALIAS

const std::vector<FixedText>& fixedTexts() {
  static const std::vector<FixedText> table = {
#define KESTROVE_TEXT(group, name, key, text) {TextGroup::group, key, name},
#define KESTROVE_ALIAS(group, name, key, of) {TextGroup::group, key, of},
#include "KestroveProtocol/UIStringsTable.inc"
#undef KESTROVE_TEXT
#undef KESTROVE_ALIAS
  };
  return table;
}

std::vector<std::string_view> keys(TextGroup group) {
  std::vector<std::string_view> out;
  for (const auto& t : fixedTexts()) {
    if (t.group == group) out.push_back(t.key);
  }
  return out;
}

std::optional<std::string_view> text(std::string_view key) {
  static const std::map<std::string_view, std::string_view, std::less<>> byKey = [] {
    std::map<std::string_view, std::string_view, std::less<>> m;
    for (const auto& t : fixedTexts()) m.emplace(t.key, t.text);
    return m;
  }();
  auto it = byKey.find(key);
  if (it == byKey.end()) return std::nullopt;
  return it->second;
}

bool macDesktop() { return kestrove_platform::desktop() == kestrove_platform::Desktop::MacOS; }

std::string_view showInFolder(bool mac) { return mac ? v4ShowInFinder : "Show in Files"; }

std::string_view screenNotRecorded(bool mac) {
  return mac ? v5NeedsPermission
             : "Tessiva Kestrove could not take a picture of the screen, so no pictures are "
               "taken. Check that this desktop lets apps take screenshots, then quit and reopen "
               "Tessiva Kestrove.";
}

const std::vector<TrustLine>& v4TrustLines() { return v4TrustLines(macDesktop()); }

const std::vector<TrustLine>& v4TrustLines(bool mac) {
  static const std::vector<TrustLine> lines = {
      {"lock.laptopcomputer", "It all stays on this Mac",
       "Your files, code and prompts are never uploaded. The AI that explains things runs on "
       "your Mac too."},
      {"person.crop.circle.badge.xmark", "No account. No tracking.",
       "There is nothing to sign up for, and the app sends no usage data."},
      {"doc.text.magnifyingglass", "Rules you can read",
       "The rules that decide Allow, Ask or Don't allow are published for anyone to read."},
      {"iphone.gen3.radiowaves.left.and.right", "Phone messages are sealed",
       "Alerts to your phone are end-to-end encrypted with the open TARV protocol. The relay "
       "sees only scrambled data."},
      {"checkmark.seal", "Signed and checkable",
       "Each release is signed by Apple and published with a SHA-256 fingerprint you can "
       "check."},
  };
  // No Apple signature outside macOS: the fingerprint is what can be checked there.
  static const std::vector<TrustLine> freedesktop = [] {
    auto changed = lines;
    changed.back().body = "Each release is published with a SHA-256 fingerprint you can check.";
    return changed;
  }();
  return mac ? lines : freedesktop;
}

const std::vector<RewindRange>& v4RewindRanges() {
  static const std::vector<RewindRange> ranges = {
      {60, "Last hour"}, {24 * 60, "Today"}, {7 * 24 * 60, "This week"}, {30 * 24 * 60, "30 days"}};
  return ranges;
}

const std::vector<std::string_view>& v5PrivacyLines() {
  static const std::vector<std::string_view> lines = {
      "Everything runs on your Mac",
      "Your files, prompts and logs are never uploaded. You choose what to share",
      "AI help uses Apple\u2019s on-device model, never a cloud AI"};
  return lines;
}

}  // namespace KestroveProtocol::UIStrings
