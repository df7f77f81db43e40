#pragma once
// The maker's web addresses the settings pages open: the public rules and the page about the
// TARV protocol. Build settings: a build may define them; the defaults lie under the reserved
// ".example" domain so that no build reaches a real site by accident.

#include <string_view>

#ifndef KESTROVE_LINK_RULES
#define KESTROVE_LINK_RULES "https://github.tessiva.example/kestrove-rules"
#endif
#ifndef KESTROVE_LINK_TARV
#define KESTROVE_LINK_TARV "https://tessiva.example/tarv"
#endif

namespace KestroveViews::settings::links {

inline constexpr std::string_view rules = KESTROVE_LINK_RULES;
inline constexpr std::string_view tarv = KESTROVE_LINK_TARV;

}  // namespace KestroveViews::settings::links
