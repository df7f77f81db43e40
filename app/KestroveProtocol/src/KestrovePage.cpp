/*
 * Holds the fixed text and ordering behind the app's pages: each page value maps to a title, an
 * optional subtitle and a symbol name, and separate lists say which pages appear together and in
 * what order. The lookups are plain switches that return views of string literals, so the results
 * stay valid for the whole run. The page lists hold only page values, and callers get the words by
 * passing those to the lookups. The end of the code adds the list of gated features and two
 * switches read from the settings store.
 */
#include "KestroveProtocol/KestrovePage.hpp"

#include "KestroveProtocol/Flags.hpp"
#include "KestroveProtocol/UIStrings.hpp"

namespace KestroveProtocol {

namespace {

using P = KestrovePage;

constexpr std::string_view kHomeSubtitle = "See if you're protected right now.";
constexpr std::string_view kActivitySubtitle =
    "What your AI apps tried today, and what was stopped.";
constexpr std::string_view kProtectionSubtitle =
    "Choose which folders and sites AI apps can't touch.";

}  // namespace

// Titles are not unique: onboarding and install are both "Welcome", and folders and timeline share
// theirs with protection and activity. Use the page value as a key, not the title.
std::string_view title(KestrovePage page) {
  switch (page) {
    case P::home:
      return "Home";
    case P::activity:
      return "Activity";
    case P::protection:
      return "Protection";
    case P::settings:
      return "Settings";
    case P::onboarding:
      return "Welcome";
    case P::rules:
      return "Safety rules";
    case P::check:
      return "Test an action";
    case P::doctor:
      return "Check health";
    case P::log:
      return "Full activity list";
    case P::about:
      return "About";
    case P::install:
      return "Welcome";
    case P::folders:
      return "Protection";
    case P::timeline:
      return "Activity";
    case P::phone:
      return "Phone";
    case P::week:
      return "Your week";
  }
  // Reached only by a value outside the listed pages. With no default in the switch, compilers can
  // warn when a new page is left out.
  return "";
}

std::optional<std::string_view> subtitle(KestrovePage page) {
  switch (page) {
    case P::home:
      return kHomeSubtitle;
    case P::activity:
      return kActivitySubtitle;
    case P::protection:
    case P::folders:
      return kProtectionSubtitle;
    case P::rules:
      return "The checks Tessiva Kestrove runs on actions it can see.";
    case P::check:
      return "Try a command safely to see what Tessiva Kestrove would do.";
    case P::doctor:
      return "Make sure every AI app is connected and protected.";
    case P::log:
      return "Every decision, with the time and the app.";
    // Pages not listed above have no subtitle. Because of this default, a newly added page gets
    // none without a compiler warning.
    default:
      return std::nullopt;
  }
}

// The names are SF Symbols names, looked up by exact spelling, so they must not be reworded or
// translated. Several pages share one symbol.
std::string_view symbolName(KestrovePage page) {
  switch (page) {
    case P::home:
      return "shield.lefthalf.filled";
    case P::activity:
      return "list.bullet.rectangle";
    case P::protection:
    case P::folders:
      return "folder.badge.minus";
    case P::settings:
      return "gearshape";
    case P::onboarding:
    case P::install:
    case P::week:
      return "sparkles";
    case P::rules:
      return "checkmark.shield";
    case P::check:
      return "checkmark.square";
    case P::doctor:
      return "stethoscope";
    case P::log:
      return "doc.text.magnifyingglass";
    case P::about:
      return "info.circle";
    case P::timeline:
      return "clock.arrow.circlepath";
    case P::phone:
      return "iphone";
  }
  return "";
}

namespace KestrovePages {

const std::vector<KestrovePage>& primaryPages() {
  // Built once on the first call and then shared, so the returned reference stays valid for the
  // rest of the run.
  static const std::vector<KestrovePage> pages = {P::home, P::activity, P::protection, P::settings};
  return pages;
}

const std::vector<KestrovePage>& v2SidebarPages() {
  static const std::vector<KestrovePage> pages = {P::home, P::doctor, P::activity, P::rules,
                                                  P::settings};
  return pages;
}

const std::vector<KestrovePage>& v3SidebarPages() {
  static const std::vector<KestrovePage> pages = {P::home, P::week, P::activity, P::phone,
                                                  P::settings};
  return pages;
}

const std::vector<KestrovePage>& footerPages() {
  static const std::vector<KestrovePage> pages = {P::about};
  return pages;
}

std::vector<KestrovePage> advancedPages() { return {P::rules, P::check, P::doctor, P::log}; }

std::vector<KestrovePage> visiblePages() {
  // Works on a copy, so the appends do not alter the shared primary list. The result has nine
  // pages: home, activity, protection, settings, rules, check, doctor, log, about.
  std::vector<KestrovePage> out = primaryPages();
  for (auto p : advancedPages()) out.push_back(p);
  for (auto p : footerPages()) out.push_back(p);
  return out;
}

}  // namespace KestrovePages

namespace FeatureFlags {
const std::vector<GatedFeature>& gatedFeatures() {
  static const std::vector<GatedFeature> features = {
      {"Watch every app launch", UIStrings::flagEndpointSecurityWhy},
      {"Network filter", UIStrings::flagNetworkFilterWhy}};
  return features;
}
}  // namespace FeatureFlags

namespace SimpleFlags {
bool talkPreview(const SettingsStore& store) {
  // A setting that was never stored counts as off.
  return store.boolean(talkPreviewKey).value_or(false);
}
bool localHelper(const SettingsStore& store) {
  return !store.boolean(localHelperKey).value_or(false);
}
}  // namespace SimpleFlags

}  // namespace KestroveProtocol
