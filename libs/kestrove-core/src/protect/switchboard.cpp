/*
 * Keeps the per-agent on/off choices in a small YAML file with a version and a map from id to
 * boolean. Reading is strict and all or nothing: whatever from_yaml refuses, load turns into the
 * default object, in which every id counts as protected. Saving writes the version and the map
 * afresh and swaps the file in whole.
 */
#include "kestrove_core/protect/switchboard.hpp"

#include <filesystem>
#include <set>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_core/yaml/emitter.hpp"
#include "kestrove_core/yaml/reader.hpp"

namespace kestrove_core::protect {

namespace {

// nullopt means the value is malformed, which is different from an empty map: a key with nothing
// after it is valid and lists no apps. A single bad entry refuses the whole map.
std::optional<std::map<std::string, bool, std::less<>>> read_apps(const yaml::Value& v) {
  std::map<std::string, bool, std::less<>> apps;
  if (v.is_empty()) return apps;
  if (!v.is_mapping()) return std::nullopt;
  for (std::size_t i = 0; i < v.size(); ++i) {
    yaml::Value key = v.key(i);
    if (!key.is_scalar()) return std::nullopt;
    auto on = yaml::read_bool(v.value(i));
    if (!on) return std::nullopt;
    // emplace does not overwrite, so a repeated id is detected here and refused instead of one
    // value silently winning.
    if (!apps.emplace(std::string(key.text()), *on).second) return std::nullopt;
  }
  return apps;
}

}  // namespace

std::optional<ProtectedApps> ProtectedApps::from_yaml(std::string_view text) {
  auto doc = yaml::parse(text);
  if (!doc) return std::nullopt;
  yaml::Value root(*doc);
  if (!root.is_mapping()) return std::nullopt;
  std::optional<std::uint32_t> version;
  std::optional<std::map<std::string, bool, std::less<>>> apps;
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < root.size(); ++i) {
    yaml::Value key = root.key(i);
    if (!key.is_scalar()) return std::nullopt;
    // Applies to unknown keys as well: they are otherwise ignored, but must be scalars and may not
    // repeat.
    if (!seen.insert(key.text()).second) return std::nullopt;
    if (key.text() == "version") {
      auto v = yaml::read_u32(root.value(i));
      if (!v) return std::nullopt;
      version = *v;
    } else if (key.text() == "apps") {
      apps = read_apps(root.value(i));
      if (!apps) return std::nullopt;
    }
  }
  // Both keys are required, in either order.
  if (!version || !apps) return std::nullopt;
  return ProtectedApps{*version, std::move(*apps)};
}

// Only the version and the apps are written, so other keys found in a loaded file do not survive a
// save. The map is sorted, which makes the output the same for equal content.
tl::expected<std::string, std::string> ProtectedApps::to_yaml() const {
  yaml::Emitter e;
  e.begin_mapping();
  e.text("version");
  e.plain(std::to_string(version));
  e.text("apps");
  e.begin_mapping();
  for (const auto& [id, on] : apps) {
    e.text(id);
    e.plain(on ? "true" : "false");
  }
  e.end_mapping();
  e.end_mapping();
  auto text = e.finish();
  if (!text) return tl::unexpected(text.error().to_string());
  return std::move(*text);
}

// The caller cannot tell a missing file from a broken one; both give the default.
ProtectedApps ProtectedApps::load(std::string_view config_dir) {
  auto text = paths::read_regular_file(paths::join(config_dir, kProtectedAppsFile),
                                       paths::kSettingsMaxBytes);
  if (!text || !text::is_utf8(*text)) return {};
  return from_yaml(*text).value_or(ProtectedApps{});
}

// The text is complete before the file is touched, so a failure to create the folder or to produce
// the YAML leaves the existing file as it was.
tl::expected<void, std::string> ProtectedApps::save(std::string_view config_dir) const {
  std::error_code ec;
  std::filesystem::create_directories(std::string(config_dir), ec);
  if (ec) return tl::unexpected(ec.message());
  auto text = to_yaml();
  if (!text) return tl::unexpected(text.error());
  // A temporary sibling renamed over the file: a crash or a concurrent reader never sees a
  // half-written switchboard (which would silently count as "protect everything").
  auto written = paths::replace_file(paths::join(config_dir, kProtectedAppsFile), *text);
  if (!written) return tl::unexpected(written.error().message());
  return {};
}

// An id that is not listed counts as protected; only an explicit false turns protection off.
bool ProtectedApps::is_protected(std::string_view id) const {
  auto found = apps.find(id);
  return found == apps.end() || found->second;
}

// Overwrites an earlier choice for the same id. The change stays in memory until save is called.
void ProtectedApps::set(std::string id, bool on) { apps.insert_or_assign(std::move(id), on); }

}  // namespace kestrove_core::protect
