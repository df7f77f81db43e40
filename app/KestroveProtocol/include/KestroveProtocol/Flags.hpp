#pragma once
// Switches: features compiled in or out of this build, and the two user switches the app
// reads from the user's stored settings.

#include <string_view>
#include <utility>
#include <vector>

#include "KestroveProtocol/TimeSeams.hpp"

namespace KestroveProtocol {

namespace FeatureFlags {
// The advanced protection features (launch watching, the network filter) are not in this
// build and cannot be switched on.
inline constexpr bool advancedProtectionCompiled = false;
inline constexpr std::string_view advancedProtectionKey = "advancedProtection";
inline constexpr bool advancedProtection = false;

struct GatedFeature {
  std::string_view title;
  std::string_view why;
};
const std::vector<GatedFeature>& gatedFeatures();
}  // namespace FeatureFlags

namespace SimpleFlags {
inline constexpr std::string_view talkPreviewKey = "talkPreview";
inline constexpr std::string_view localHelperKey = "localHelperOff";
// The stored "talkPreview" switch; false when never set. Read afresh on every call.
bool talkPreview(const SettingsStore& store);
// Not the stored "localHelperOff" switch; true when never set.
bool localHelper(const SettingsStore& store);
}  // namespace SimpleFlags

}  // namespace KestroveProtocol
