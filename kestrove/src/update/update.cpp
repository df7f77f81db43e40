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
#include "online/feed.hpp"
#include "online/fetch.hpp"
#include "online/scratch.hpp"
#include "online/settings.hpp"
#include "remote_config/remote_config.hpp"
#include "update/install.hpp"

namespace kestrove::update {

namespace {

constexpr std::int64_t kDailyGap = 72'000;  // 20 hours between daily checks

using Result = tl::expected<Report, ErrorChain>;

std::string appcast_path(const std::string& home) {
  return kestrove_core::paths::join(online::config_dir(home), "appcast.json");
}

// Fetches and stores the feed, reports its availability, and installs when asked. The scratch
// folder goes when this returns, before anything is printed.
Result check(const Options& options, const std::function<std::int64_t()>& now,
             const std::string& home, online::Settings settings, const std::string& kind) {
  auto scratch = online::scratch_dir("update");
  if (!scratch) return tl::unexpected(scratch.error());
  std::string address = online::feed_base() + "appcast.json";
  if (auto applied = remote_config::cached(home); applied && applied->update_feed) {
    address = *applied->update_feed;
  }
  if (auto ok = online::check_feed_url(address); !ok) return tl::unexpected(ok.error());
  auto bytes = online::fetch_signed(address, scratch->path());
  if (!bytes) return tl::unexpected(bytes.error());
  auto feed = parse_appcast(*bytes);
  if (!feed) {
    return tl::unexpected(
        ErrorChain::text(feed.error()).context("the update feed is not valid JSON"));
  }
  if (feed->schema != 1) {
    return tl::unexpected(
        ErrorChain::text(fmt::format("unsupported update feed schema {}", feed->schema)));
  }
  if (auto made = kestrove_platform::make_own_folder(online::config_dir(home)); !made) {
    return tl::unexpected(folder_error(made.error()));
  }
  if (auto w = kestrove_core::paths::replace_file(appcast_path(home), *bytes); !w) {
    return tl::unexpected(ErrorChain::system(w.error()));
  }
  settings.last_update_check_unix = now();
  if (auto saved = online::save_settings(home, settings); !saved) {
    return tl::unexpected(saved.error());
  }
  Report report = availability(*feed, kind);
  if (!options.install || report.status != "available") return report;
  if (kind == "homebrew") {
    return simple("homebrew",
                  "Tessiva Kestrove was installed with Homebrew. Run: brew upgrade kestrove", kind);
  }
  return kind == "app" ? install_app(*feed, scratch->path()) : install_cli(*feed, scratch->path());
}

Result execute(const Options& options, const std::function<std::int64_t()>& now) {
  auto home = online::home_dir();
  if (!home) return tl::unexpected(home.error());
  online::Settings settings = online::load_settings(*home);
  auto exe = current_program();
  const std::string kind = installation_kind(exe ? std::optional<std::string>(*exe) : std::nullopt);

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
  if (options.daily) {
    if (!settings.update_check) return simple("off", "Automatic update checks are off.", kind);
    if (online::seconds_since(now(), settings.last_update_check_unix) < kDailyGap) {
      // Within the gap the stored feed answers; it was verified when it was fetched.
      auto stored = kestrove_core::paths::read_regular_file(appcast_path(*home));
      if (stored) {
        if (auto feed = parse_appcast(*stored)) return availability(*feed, kind);
      }
      return simple("recent", "Checked less than a day ago.", kind);
    }
  }
  if (!kestrove_core::signed_::is_configured_env()) {
    return simple("not_configured",
                  "This build has no release signing key, so it cannot check for updates.", kind);
  }
  return check(options, now, *home, settings, kind);
}

}  // namespace

int run(const Options& options, const std::function<std::int64_t()>& now, std::ostream& out,
        std::ostream& err) {
  Result result = execute(options, now);
  if (!result) {
    const std::string message = kestrove_core::paths::display(result.error().full());
    if (options.json) {
      kestrove_core::json::Json doc = kestrove_core::json::Json::object();
      doc["status"] = "error";
      doc["message"] = message;
      doc["current"] = std::string(kCurrentVersion);
      out << kestrove_core::json::to_compact(doc) << "\n" << std::flush;
    } else {
      err << "Update did not finish: " << message << "\nNothing was changed.\n" << std::flush;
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
