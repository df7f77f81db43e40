#pragma once
// The pages of the main window, their headings and symbols, and the fixed page lists the
// sidebars, the footer and the expert section show.

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "KestroveProtocol/RawText.hpp"

namespace KestroveProtocol {

enum class KestrovePage {
  home,
  activity,
  protection,
  settings,
  onboarding,
  rules,
  check,
  doctor,
  log,
  about,
  install,
  folders,
  timeline,
  phone,
  week
};

template <>
struct RawTextTable<KestrovePage> {
  static constexpr std::string_view typeName = "KestrovePage";
  static constexpr std::array<std::string_view, 15> names = {
      "home", "activity", "protection", "settings", "onboarding", "rules", "check", "doctor",
      "log",  "about",    "install",    "folders",  "timeline",   "phone", "week"};
};

std::string_view title(KestrovePage page);
std::optional<std::string_view> subtitle(KestrovePage page);
// The name of a system symbol image.
std::string_view symbolName(KestrovePage page);

namespace KestrovePages {
const std::vector<KestrovePage>& primaryPages();
const std::vector<KestrovePage>& v2SidebarPages();
const std::vector<KestrovePage>& v3SidebarPages();
const std::vector<KestrovePage>& footerPages();
std::vector<KestrovePage> advancedPages();
// primaryPages, then advancedPages, then footerPages.
std::vector<KestrovePage> visiblePages();
}  // namespace KestrovePages

}  // namespace KestroveProtocol
