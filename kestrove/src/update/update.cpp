#include "update/update.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <iostream>

#include "common/folder_error.hpp"
#include "common/program.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/signed.hpp"
#include "kestrove_platform/own_folder.hpp"
#include "kestrove_platform/process.hpp"
#include "online/feed.hpp"
#include "online/fetch.hpp"
#include "online/scratch.hpp"
#include "online/settings.hpp"
#include "online/stored.hpp"
#include "online/version.hpp"
#include "remote_config/remote_config.hpp"
#include "update/install.hpp"

namespace kestrove::update {

namespace {

constexpr std::int64_t kDailyGap = 72'000;  // 20 hours between daily checks
constexpr std::int64_t kMaxAhead = 86'400;  // one day of clock difference is tolerated

using Result = tl::expected<Report, ErrorChain>;

constexpr std::string_view kFeedName = "appcast.json";

// Whether a refusal of `feed` is owed to the floor: an older version than one already
// verified, or the same version with other bytes. The floor's text when so.
std::optional<std::string> below_floor(const std::string& dir, std::string_view bytes) {
  if (kestrove_core::signed_::meets_floor(dir, kFeedName, bytes, version_order))
    return std::nullopt;
  auto floor = kestrove_core::signed_::floor_entry(dir, kFeedName);
  auto seen = floor ? parse_appcast(floor->document) : tl::unexpected(std::string());
  auto offered = parse_appcast(bytes);
  if (seen && offered && seen->version == offered->version) {
    return fmt::format(
        "the update feed for {} differs from the one already verified; it was not used",
        offered->version);
  }
  // Versions are compared as versions: "v0.1.1" is 0.1.1 written another way, not older.
  auto seen_version = seen ? online::parse_version(seen->version) : std::nullopt;
  auto offered_version = offered ? online::parse_version(offered->version) : std::nullopt;
  if (seen_version && offered_version && online::compare(*offered_version, *seen_version) == 0) {
    return fmt::format(
        "the update feed for {} (the same version as {}) differs from the one already "
        "verified; it was not used",
        offered->version, seen->version);
  }
  return fmt::format(
      "the update feed offers {}, older than {} already seen; it may be an old copy "
      "served again",
      offered ? offered->version : "?", seen ? seen->version : "?");
}

// The stored feed, only while it verifies, stands at the floor and is not stale.
std::optional<Appcast> stored_feed(const std::string& home, std::int64_t now) {
  auto stored =
      kestrove_core::signed_::read_stored(online::config_dir(home), kFeedName, version_order);
  if (!stored) return std::nullopt;
  auto feed = parse_appcast(stored->document);
  if (!feed || feed->schema != 1) return std::nullopt;
  if (auto until = stale_after(*feed); until && now > *until) return std::nullopt;
  return std::move(*feed);
}

// Fetches and stores the feed, reports its availability, and installs when asked. The scratch
// folder goes when this returns, before anything is printed. `changed` turns true once a file
// of the configuration folder was replaced.
Result check(const Options& options, const std::function<std::int64_t()>& now,
             const std::string& home, online::Settings settings, const std::string& kind,
             bool& changed) {
  auto scratch = online::scratch_dir("update");
  if (!scratch) return tl::unexpected(scratch.error());
  std::string address = online::feed_base() + std::string(kFeedName);
  if (auto applied = remote_config::cached(home); applied && applied->update_feed) {
    address = *applied->update_feed;
  }
  if (auto ok = online::check_feed_url(address); !ok) return tl::unexpected(ok.error());
  auto fetched = online::fetch_signed(address, scratch->path());
  if (!fetched) return tl::unexpected(fetched.error());
  auto feed = parse_appcast(fetched->document);
  if (!feed) {
    return tl::unexpected(
        ErrorChain::text(feed.error()).context("the update feed is not valid JSON"));
  }
  if (feed->schema != 1) {
    return tl::unexpected(
        ErrorChain::text(fmt::format("unsupported update feed schema {}", feed->schema)));
  }
  const std::int64_t checked = now();
  if (auto until = stale_after(*feed); until && checked > *until) {
    return tl::unexpected(ErrorChain::text(
        "the update feed is stale (its time is over); it may be an old copy served again"));
  }
  if (feed->published_unix > checked && feed->published_unix - checked > kMaxAhead) {
    return tl::unexpected(ErrorChain::text(
        "the update feed is dated more than a day ahead; it was not used"));
  }
  const std::string dir = online::config_dir(home);
  if (auto damaged = online::damaged_floor(home, kFeedName, version_order)) {
    return tl::unexpected(*damaged);
  }
  if (auto refused = below_floor(dir, fetched->document)) {
    return tl::unexpected(ErrorChain::text(*refused));
  }
  if (auto stored = online::store_signed(home, kFeedName, *fetched, changed); !stored) {
    return tl::unexpected(stored.error());
  }
  if (auto raised = online::raise_floor(home, kFeedName, *fetched); !raised) {
    return tl::unexpected(raised.error());
  }
  settings.last_update_check_unix = checked;
  if (auto saved = online::save_settings(home, settings); !saved) {
    return tl::unexpected(saved.error());
  }
  Report report = availability(*feed, kind);
  if (!options.install || report.status != "available") return report;
  if (kind == "homebrew") {
    return simple("homebrew",
                  "Tessiva Kestrove was installed with Homebrew. Run: brew upgrade kestrove", kind);
  }
  // The installing process must not be steerable: no other process of the person may attach
  // to it, read its memory or reach the files it holds open through /proc.
  if (auto forbidden = kestrove_platform::forbid_tracing(); !forbidden) {
    return tl::unexpected(ErrorChain::text(forbidden.error()));
  }
  return kind == "app" ? install_app(*feed, scratch->path()) : install_cli(*feed, scratch->path());
}

Result execute(const Options& options, const std::function<std::int64_t()>& now, bool& changed) {
  auto home = online::home_dir();
  if (!home) return tl::unexpected(home.error());
  online::Settings settings = online::load_settings(*home);
  auto exe = current_program();
  const std::string kind = installation_kind(exe ? std::optional<std::string>(*exe) : std::nullopt);

  if (options.reset_floor) {
    if (!kestrove_core::signed_::reset_floor(online::config_dir(*home))) {
      return tl::unexpected(ErrorChain::text("cannot remove the record of verified versions"));
    }
    return simple("floor_reset",
                  "The record of verified versions was reset; the next check starts it again.",
                  kind);
  }
  if (options.auto_) {
    auto on = online::parse_on_off(*options.auto_);
    if (!on) return tl::unexpected(on.error());
    settings.update_check = *on;
    if (auto saved = online::save_settings(*home, settings); !saved) {
      return tl::unexpected(saved.error());
    }
    return *on ? simple("on", "Tessiva Kestrove will check for updates once a day.", kind)
               : simple("off",
                        "Automatic update checks are off. Run `kestrove update` to check by hand.",
                        kind);
  }
  if (options.daily && !settings.update_check) {
    return simple("off", "Automatic update checks are off.", kind);
  }
  // Without a key nothing stored can be verified, so nothing stored is shown either.
  if (!kestrove_core::signed_::is_configured_env()) {
    return simple("not_configured",
                  "This build has no release signing key, so it cannot check for updates.", kind);
  }
  // A last check in the future was never made (a clock put back, or a planted time). An
  // install asked for is never answered from the stored feed: it would install nothing.
  const std::int64_t at = now();
  const std::int64_t since = online::seconds_since(at, settings.last_update_check_unix);
  if (options.daily && !options.install && since >= 0 && since < kDailyGap) {
    if (auto feed = stored_feed(*home, at)) return availability(*feed, kind);
    return simple("recent", "Checked less than a day ago.", kind);
  }
  return check(options, now, *home, settings, kind, changed);
}

}  // namespace

int run(const Options& options, const std::function<std::int64_t()>& now, std::ostream& out,
        std::ostream& err) {
  bool changed = false;
  Result result = execute(options, now, changed);
  if (!result) {
    const std::string message = kestrove_core::paths::display(result.error().full());
    if (options.json) {
      kestrove_core::json::Json doc = kestrove_core::json::Json::object();
      doc["status"] = "error";
      doc["message"] = message;
      doc["current"] = std::string(kCurrentVersion);
      out << kestrove_core::json::to_compact(doc) << "\n" << std::flush;
    } else {
      err << "Update did not finish: " << message << "\n"
          << (changed ? "The update feed was stored; the installed program was not changed.\n"
                      : "Nothing was changed.\n")
          << std::flush;
    }
    return 1;
  }
  if (options.json) {
    out << to_json_text(*result) << "\n";
  } else {
    print_text(*result, out);
  }
  out << std::flush;
  return 0;
}

int run(const Options& options) { return run(options, online::now_unix, std::cout, std::cerr); }

}  // namespace kestrove::update
