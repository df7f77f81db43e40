#pragma once
// The everyday pages' places: the simple home, the blocked-action page (while the store finds
// the opened entry), the undo toast, the simple activity list and the week pieces.

namespace KestroveBar {
class KestroveStore;
}

namespace KestroveViews {

// Place names this area fills.
inline constexpr const char* kHomePlace = "home";
inline constexpr const char* kBlockedPlace = "blocked";
inline constexpr const char* kUndoToastPlace = "undo-toast";
inline constexpr const char* kSimpleActivityPlace = "simple-activity";
inline constexpr const char* kWeekFiguresPlace = "week-figures";
inline constexpr const char* kWeekSavePlace = "week-save";
inline constexpr const char* kWeekReportsPlace = "week-cards";
inline constexpr const char* kWeekShareCardPlace = "week-share-card";

void registerEverydayViews(KestroveBar::KestroveStore& store);

}  // namespace KestroveViews
