/*
 * Runs the remote-config command for one home folder, from the action to the printed report and
 * exit code. execute finds the home and picks the action; refresh fetches the signed document,
 * parses it, holds it against the stored floor, and only then lets check_content and apply touch
 * the applied files. Those two share remote-rules.yaml.new: the first leaves the checked rules
 * there, the second renames it into place, so they must run in that order. Successful answers go
 * through report, which reads the folder again instead of relying on what the run believes it did.
 */
#include "remote_config/remote_config.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <vector>

#include "common/folder_error.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/policy/loader.hpp"
#include "kestrove_core/signed.hpp"
#include "kestrove_platform/own_folder.hpp"
#include "online/feed.hpp"
#include "online/fetch.hpp"
#include "online/scratch.hpp"
#include "online/settings.hpp"
#include "online/stored.hpp"

namespace kestrove::remote_config {

namespace fs = std::filesystem;
namespace loader = kestrove_core::policy::loader;
using kestrove_core::json::Json;
using kestrove_core::paths::join;

namespace {

constexpr std::int64_t kDailyGap = 72'000;  // 20 hours between daily refreshes
constexpr std::int64_t kMaxAhead = 86'400;  // one day of clock difference is tolerated
constexpr std::string_view kRulesName = "remote-rules.yaml";
constexpr std::string_view kConfigName = "remote-config.json";

using Result = tl::expected<Report, ErrorChain>;

ErrorChain system_error(const std::error_code& ec) { return ErrorChain::system(ec); }

// The error_code overload hands a failure to its argument instead of throwing, and a file that is
// not there is no failure at all. On an error path the caller's own error therefore stays the one
// returned.
void remove_quietly(const std::string& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The built-in policy with `rules` as its remote layer.
tl::expected<loader::Policy, kestrove_core::policy::error::PolicyError> with_remote_layer(
    std::string_view rules) {
  // The fixed file name labels the source, so a rejection names remote-rules.yaml even while the
  // text is still only in memory.
  std::vector<loader::Source> sources{
      loader::Source::embedded(), loader::Source::make(loader::Layer::Remote, kRulesName, rules)};
  return loader::load_sources(sources);
}

// Every check a fetched configuration must pass before a file is replaced. On success the
// candidate rules (if any) wait in `remote-rules.yaml.new`.
tl::expected<void, ErrorChain> check_content(const RemoteConfig& config, const std::string& home) {
  // The feed address and the apps are judged before the folder is made, so a refusal here leaves
  // the disk as it was.
  if (config.update_feed) {
    if (auto ok = online::check_feed_url(*config.update_feed); !ok) return ok;
  }
  for (const auto& agent : config.agents) {
    if (auto ok = kestrove_core::protect::validate_extra(agent); !ok) {
      return tl::unexpected(
          ErrorChain::text(fmt::format("remote AI app list rejected: {}", ok.error())));
    }
  }
  const std::string dir = online::config_dir(home);
  if (auto made = kestrove_platform::make_own_folder(dir); !made) {
    return tl::unexpected(folder_error(made.error()));
  }
  if (!config.rules_yaml) return {};
  // Loading the rules over the built-in policy alone comes first, so that rules faulty in
  // themselves are reported as rejected and not as a conflict with the user's file.
  if (auto alone = with_remote_layer(*config.rules_yaml); !alone) {
    return tl::unexpected(
        ErrorChain::text(fmt::format("remote rules rejected: {}", alone.error().to_string())));
  }
  const std::string candidate = join(dir, "remote-rules.yaml.new");
  if (auto written = kestrove_core::paths::replace_file(candidate, *config.rules_yaml); !written) {
    return tl::unexpected(system_error(written.error()));
  }
  // The candidate is not vouched for by an applied copy yet, so it is read as a plain file.
  auto together = [&]() -> tl::expected<loader::Policy, kestrove_core::policy::error::PolicyError> {
    // Sources go in as built-in, remote, user. A read that yields an empty optional adds no layer,
    // while a read error ends the attempt.
    std::vector<loader::Source> sources{loader::Source::embedded()};
    auto remote = loader::Source::read(candidate, loader::Layer::Remote);
    if (!remote) return tl::unexpected(remote.error());
    if (*remote) sources.push_back(std::move(**remote));
    auto user = loader::Paths::make(home, std::nullopt).user;
    if (user) {
      auto mine = loader::Source::read(*user, loader::Layer::User);
      if (!mine) return tl::unexpected(mine.error());
      if (*mine) sources.push_back(std::move(**mine));
    }
    return loader::load_sources(sources);
  }();
  if (!together) {
    remove_quietly(candidate);
    return tl::unexpected(ErrorChain::text(fmt::format(
        "remote rules conflict with your policy file: {}", together.error().to_string())));
  }
  return {};
}

// Replaces the applied copy with its signature first, then the derived files, then raises the
// floor. The remote rules count only while the applied copy carries them, so a failure after
// the first write leaves no unvouched rules in force; `changed` says whether any file was
// replaced.
tl::expected<void, ErrorChain> apply(const RemoteConfig& config,
                                     const kestrove_core::signed_::SignedDocument& fetched,
                                     const std::string& home, bool& changed) {
  const std::string dir = online::config_dir(home);
  const std::string candidate = join(dir, "remote-rules.yaml.new");
  // Until this succeeds the files in force are untouched, so on failure just the waiting candidate
  // has to go. The flag `changed` is passed through so that run can tell a partial update from
  // none.
  if (auto stored = online::store_signed(home, kConfigName, fetched, changed); !stored) {
    remove_quietly(candidate);
    return tl::unexpected(stored.error());
  }
  const std::string rules_path = join(dir, kRulesName);
  if (config.rules_yaml) {
    // Both paths lie in the same folder, so the rename swaps the whole file in one step and a
    // reader sees either the old rules or the new.
    if (std::rename(candidate.c_str(), rules_path.c_str()) != 0) {
      // errno is copied first because the removal makes system calls that may overwrite it.
      int saved = errno;
      remove_quietly(candidate);
      return tl::unexpected(ErrorChain::system(saved));
    }
  } else {
    remove_quietly(rules_path);
  }
  const std::string agents_path = join(dir, "remote-agents.json");
  if (config.agents.empty()) {
    remove_quietly(agents_path);
  } else if (auto w = kestrove_core::paths::replace_file(agents_path, agents_json(config.agents));
             !w) {
    return tl::unexpected(system_error(w.error()));
  }
  return online::raise_floor(home, kConfigName, fetched);
}

// The cheap reasons to stop come first: switched off, checked recently, no key. All three return a
// report and not an error, so the exit code is 0 and nothing has been fetched or saved.
Result refresh(bool daily, const std::function<std::int64_t()>& now, const std::string& home,
               bool& changed) {
  online::Settings settings = online::load_settings(home);
  if (!settings.remote_config) return report("off", "Remote configuration is off.", home);
  // A last refresh in the future was never made (a clock put back, or a planted time).
  const std::int64_t since = online::seconds_since(now(), settings.last_remote_config_unix);
  // With a last refresh at 1,000, a daily run at 72,999 gives 71,999 and stops, while one at
  // 73,000 gives 72,000 and goes on. A negative gap goes on too, and a refresh without `daily`
  // ignores the time.
  if (daily && since >= 0 && since < kDailyGap) {
    return report("recent", "Checked less than a day ago.", home);
  }
  if (!kestrove_core::signed_::is_configured_env()) {
    return report("not_configured",
                  "This build has no release signing key, so remote configuration is not used.",
                  home);
  }
  auto scratch = online::scratch_dir("remote-config");
  if (!scratch) return tl::unexpected(scratch.error());
  // The feed base is trusted as configured; only the addresses a document names are checked.
  auto fetched =
      online::fetch_signed(online::feed_base() + std::string(kConfigName), scratch->path());
  if (!fetched) return tl::unexpected(fetched.error());
  auto config = parse(fetched->document);
  if (!config) {
    return tl::unexpected(
        ErrorChain::text(config.error()).context("remote configuration is not valid JSON"));
  }
  if (config->schema != 1) {
    return tl::unexpected(ErrorChain::text(
        fmt::format("unsupported remote configuration schema {}", config->schema)));
  }
  // The limit itself passes: a document dated exactly 86,400 seconds ahead is taken, one second
  // more is refused. An applied date raises the floor, so a far-off one would shut out the
  // ordinary documents that follow.
  if (config->issued_unix > now() + kMaxAhead) {
    return tl::unexpected(ErrorChain::text("remote configuration is dated in the future"));
  }
  std::string status = "updated";
  // The floor, not the applied copy, decides: turning the feature off and on, or deleting or
  // planting the applied copy, never lets an older document in.
  const std::string dir = online::config_dir(home);
  if (auto damaged =
          online::damaged_floor(home, kConfigName, kestrove_core::signed_::issued_order)) {
    return tl::unexpected(*damaged);
  }
  if (!kestrove_core::signed_::meets_floor(dir, kConfigName, fetched->document,
                                           kestrove_core::signed_::issued_order)) {
    // Both ways out refuse; the floor's document is parsed only to choose the wording. With a
    // floor dated 500, other content dated 500 gets the first message and a document dated 499 the
    // second, which also serves when the floor cannot be parsed.
    auto floor = kestrove_core::signed_::floor_entry(dir, kConfigName);
    auto seen = floor ? parse(floor->document) : tl::unexpected(std::string());
    if (seen && seen->issued_unix == config->issued_unix) {
      return tl::unexpected(ErrorChain::text(
          "remote configuration has the date of one already applied but other content"));
    }
    return tl::unexpected(
        ErrorChain::text("remote configuration is older than the one already applied"));
  }
  auto applied = cached(home);
  // Parsed fields are compared, the date among them, so equal settings under a later date still
  // count as an update. An applied copy that cannot be read gives no value here and leads to a
  // full apply.
  if (applied && *config == *applied) {
    status = "unchanged";
    // A copy applied before the floor existed sets it now.
    if (auto raised = online::raise_floor(home, kConfigName, *fetched); !raised) {
      return tl::unexpected(raised.error());
    }
  } else {
    if (auto ok = check_content(*config, home); !ok) return tl::unexpected(ok.error());
    if (auto ok = apply(*config, *fetched, home, changed); !ok) return tl::unexpected(ok.error());
  }
  // Reached only when the refresh succeeded or found nothing new. After a failure the old time
  // stays, so the next daily run is not held back by the failed one.
  settings.last_remote_config_unix = now();
  if (auto saved = online::save_settings(home, settings); !saved) {
    return tl::unexpected(saved.error());
  }
  return report(status,
                status == "updated" ? "Remote configuration applied."
                                    : "Remote configuration is already up to date.",
                home);
}

Result switch_to(bool on, const std::string& home) {
  online::Settings settings = online::load_settings(home);
  settings.remote_config = on;
  // The switch is saved first, so a failed save leaves the applied files alone. Turning on does
  // nothing more: a later refresh does the fetching. Turning off leaves remote-agents.json and the
  // floor in place.
  if (auto saved = online::save_settings(home, settings); !saved) {
    return tl::unexpected(saved.error());
  }
  if (on) return report("on", "Remote configuration is on.", home);
  remove_quietly(join(online::config_dir(home), kRulesName));
  online::remove_signed(home, kConfigName);
  return report("off", "Remote configuration is off. Remote rules and flags were removed.", home);
}

Result execute(Action action, bool daily, const std::function<std::int64_t()>& now, bool& changed) {
  auto home = online::home_dir();
  // Resolved for every action, so without a home even Show fails.
  if (!home) return tl::unexpected(home.error());
  switch (action) {
    case Action::Show:
      return report("applied", "Current remote configuration.", *home);
    case Action::On:
      return switch_to(true, *home);
    case Action::Off:
      return switch_to(false, *home);
    case Action::Refresh:
      break;
  }
  return refresh(daily, now, *home, changed);
}

Json to_json(const Report& r) {
  // Flags and the rule count are written even when empty or 0; the date and the feed address
  // appear only when there is an applied copy that has them.
  Json doc = Json::object();
  doc["status"] = r.status;
  doc["message"] = r.message;
  if (r.issued_unix) doc["issued_unix"] = *r.issued_unix;
  Json flags = Json::object();
  for (const auto& [name, on] : r.flags) flags[name] = on;
  doc["flags"] = std::move(flags);
  if (r.update_feed) doc["update_feed"] = *r.update_feed;
  doc["remote_rules"] = r.remote_rules;
  return doc;
}

void print_text(const Report& r, std::ostream& out) {
  out << r.message << "\n";
  if (!r.flags.empty()) {
    std::string line;
    for (const auto& [name, on] : r.flags) {
      if (!line.empty()) line += ", ";
      line += name + "=" + (on ? "on" : "off");
    }
    out << "  flags: " << line << "\n";
  }
  if (r.remote_rules != 0) out << "  extra rules from Tessiva: " << r.remote_rules << "\n";
  if (r.update_feed) out << "  update feed: " << *r.update_feed << "\n";
}

}  // namespace

std::string cache_path(std::string_view home) {
  return join(online::config_dir(home), "remote-config.json");
}

std::optional<RemoteConfig> cached(std::string_view home) {
  auto stored = kestrove_core::signed_::read_stored(online::config_dir(home), kConfigName,
                                                    kestrove_core::signed_::issued_order);
  if (!stored) return std::nullopt;
  auto config = parse(stored->document);
  if (!config) return std::nullopt;
  return std::move(*config);
}

Report report(std::string status, std::string message, std::string_view home) {
  Report r;
  r.status = std::move(status);
  r.message = std::move(message);
  if (auto applied = cached(home)) {
    r.issued_unix = applied->issued_unix;
    r.flags = applied->flags;
    r.update_feed = applied->update_feed;
  }
  // Counted only while the rules are in force: vouched for by the applied copy.
  auto rules = loader::Source::read_remote(join(online::config_dir(home), kRulesName));
  if (rules && *rules) {
    // The loaded policy also holds the built-in rules, hence the filter by layer: with one remote
    // rule the count is 1, however many are built in.
    if (auto policy = with_remote_layer((*rules)->text)) {
      for (const auto& rule : policy->rules) {
        if (rule.layer == loader::Layer::Remote) ++r.remote_rules;
      }
    }
  }
  return r;
}

int run(Action action, bool json, bool daily, const std::function<std::int64_t()>& now,
        std::ostream& out, std::ostream& err) {
  bool changed = false;
  Result result = execute(action, daily, now, changed);
  // With `json` a failure is a compact object on `out`; otherwise it is a sentence on `err` that
  // tells by `changed` whether files were already replaced.
  if (!result) {
    const std::string message = kestrove_core::paths::display(result.error().full());
    if (json) {
      Json doc = Json::object();
      doc["status"] = "error";
      doc["message"] = message;
      out << kestrove_core::json::to_compact(doc) << "\n" << std::flush;
    } else {
      err << (changed ? "Remote configuration was applied only in part: "
                      : "Remote configuration was not changed: ")
          << message << "\n"
          << std::flush;
    }
    return 1;
  }
  if (json) {
    out << kestrove_core::json::to_pretty(to_json(*result)) << "\n";
  } else {
    print_text(*result, out);
  }
  out << std::flush;
  return 0;
}

int run(Action action, bool json, bool daily) {
  return run(action, json, daily, online::now_unix, std::cout, std::cerr);
}

}  // namespace kestrove::remote_config
