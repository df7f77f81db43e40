/*
 * Connects the AI agents found on this computer, disconnects them and reports on them, keeping the
 * user's choices in Prefs. run checks the options first, then run_mode follows one path: a
 * disconnect, a status look or a connection pass through auto_connect. connect_all is the separate
 * setup path, which takes consent as given and connects everything found. Both connection paths go
 * through connect_agent, which picks the hook installer, the MCP wrapper or the app switchboard by
 * the agent's kind. Prefs are changed in memory and saved only after the work has succeeded, so a
 * failed change is not recorded as done.
 */
#include "connect/connect.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>

#include "common/folder_error.hpp"
#include "connect/protection.hpp"
#include "hooks/shim.hpp"
#include "integration/hook_installer.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/protect/catalog.hpp"
#include "kestrove_core/protect/switchboard.hpp"
#include "kestrove_core/text/trim.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_platform/own_folder.hpp"
#include "mcp_wrap/wrapper.hpp"

namespace kestrove::connect {

namespace json = kestrove_core::json;
using json::Json;
using kestrove_core::protect::ProtectedApps;

namespace {

// Removes from `set` each id that is not in `ids`. erase returns the next iterator, which the loop
// must use because the erased one is no longer valid.
template <typename Set>
void keep_only(Set& set, const std::set<std::string>& ids) {
  for (auto it = set.begin(); it != set.end();) {
    it = ids.count(*it) ? std::next(it) : set.erase(it);
  }
}

tl::expected<std::string, Error> home_from_env() {
  const char* home = std::getenv("HOME");
  // An empty HOME is refused like an unset one; paths built on it would start at the root.
  if (!home || !*home) return tl::unexpected(Error::text("HOME is not set"));
  return std::string(home);
}

// Sets one catalog app's protection switch and saves the switchboard; the switch as it was.
tl::expected<std::optional<bool>, Error> switch_app(const std::string& home, const std::string& id,
                                                    bool on) {
  std::string dir = config_dir(home);
  // The folder is made before the switchboard is loaded, so one that is refused stops the change
  // before anything is read or written.
  if (auto made = kestrove_platform::make_own_folder(dir); !made) {
    return tl::unexpected(folder_error(made.error()));
  }
  ProtectedApps apps = ProtectedApps::load(dir);
  // Stays empty when the app had no switch yet, which differs from a switch that was off.
  std::optional<bool> before;
  if (auto it = apps.apps.find(id); it != apps.apps.end()) before = it->second;
  apps.set(id, on);
  auto saved = apps.save(dir);
  if (!saved) return tl::unexpected(Error::text(saved.error()));
  return before;
}

bool hook_flag(const std::string& id, std::string_view which) { return id == which; }

}  // namespace

// Prunes both sets down to the agents detected now. An agent that has gone loses its known and
// disconnected marks, so it counts as new if it comes back. When detection fails the prefs are
// untouched. Nothing is saved here; that is left to the caller.
tl::expected<void, Error> forget_missing(const std::string& home, Prefs& prefs) {
  auto found = detect(home);
  if (!found) return tl::unexpected(found.error());
  std::set<std::string> ids;
  for (const Found& f : *found) ids.insert(f.id);
  keep_only(prefs.known, ids);
  keep_only(prefs.disconnected, ids);
  return {};
}

// Connects one agent by its kind and returns whether this call changed its state, which decides if
// the user is notified. A kind that matches none of the three returns false without doing
// anything.
tl::expected<bool, Error> connect_agent(const std::string& home, const Found& found) {
  if (found.kind == "hook") {
    auto installer = install::Installer::from_env();
    if (!installer) return tl::unexpected(installer.error());
    // Must be worked out before the install below, after which the hook would look connected
    // either way. The hook counts as already there only when it is detected and the inspection has
    // no messages; one with messages is installed again and reported as new.
    bool newly = true;
    for (const auto& inspection : installer->inspect_hooks()) {
      if (install::id(inspection.agent) == found.id && inspection.detected &&
          inspection.messages.empty()) {
        newly = false;
      }
    }
    // One flag at most is true: the id "cursor" gives false, true, false, so the other agents'
    // hooks are not selected.
    auto installed =
        installer->install(hook_flag(found.id, "claude"), hook_flag(found.id, "cursor"),
                           hook_flag(found.id, "codex"), false);
    if (!installed) return tl::unexpected(installed.error());
    return newly;
  }
  if (found.kind == "mcp") {
    auto wrapper = mcp_wrap::McpWrapper::from_env();
    if (!wrapper) return tl::unexpected(wrapper.error());
    auto outcomes = wrapper->edit_all(false, false);
    if (!outcomes) return tl::unexpected(outcomes.error());
    // The wrapper edits all its files in one go, so the entry counts as newly connected when at
    // least one outcome was changed or lists a wrapped server.
    return std::any_of(outcomes->begin(), outcomes->end(),
                       [](const auto& o) { return o.changed || !o.wrapped.empty(); });
  }
  if (found.kind == "app") {
    auto before = switch_app(home, found.id, true);
    if (!before) return tl::unexpected(before.error());
    // A switch that was never set reads as off, so turning it on counts as new; one that was
    // already on does not.
    return !before->value_or(false);
  }
  return false;
}

// Connects everything detected, whatever the saved choices say. `newly` holds just the agents this
// call changed, while `protected_` also holds those already connected. At the first failure it
// returns before the prefs are saved.
tl::expected<ConnectedAll, Error> connect_all() {
  auto home = home_from_env();
  if (!home) return tl::unexpected(home.error());
  Prefs prefs = load_prefs(*home);
  prefs.consented = true;
  prefs.disconnected.clear();  // setup reconnects what the user had disconnected
  if (auto forgot = forget_missing(*home, prefs); !forgot) return tl::unexpected(forgot.error());
  auto found = detect(*home);
  if (!found) return tl::unexpected(found.error());
  ConnectedAll out;
  for (const Found& agent : *found) {
    auto newly = connect_agent(*home, agent);
    if (!newly) {
      // What is connected stays connected: the person is told which, and which one stopped.
      std::string done = out.protected_.empty()
                             ? std::string("nothing was connected")
                             : fmt::format("connected: {}", fmt::join(out.protected_, ", "));
      return tl::unexpected(
          newly.error().context(fmt::format("{}; {} could not be", done, agent.name)));
    }
    // The id becomes known whether or not the connection is new, so later automatic passes skip
    // it.
    if (*newly) out.newly.push_back(agent.name);
    prefs.known.insert(agent.id);
    out.protected_.push_back(agent.name);
  }
  if (auto saved = save_prefs(*home, prefs); !saved) return tl::unexpected(saved.error());
  return out;
}

// Connects agents that are neither known nor disconnected. Known ids of vanished agents are pruned
// even without consent, but no connection is made until consent is given. The caller saves the
// prefs.
tl::expected<PassResult, Error> auto_connect(const std::string& home, Prefs& prefs) {
  if (auto forgot = forget_missing(home, prefs); !forgot) return tl::unexpected(forgot.error());
  auto found = detect(home);
  if (!found) return tl::unexpected(found.error());
  PassResult out;
  if (!prefs.consented) return out;
  // While nothing is known yet (the first connection) every agent is connected, whatever
  // auto_protect_new says.
  bool had_known = !prefs.known.empty();
  // had_known is taken before this loop because the loop itself adds to known. With nothing known,
  // auto_protect_new off and two agents found, a check made inside the loop would connect the
  // first and then skip the second.
  for (const Found& agent : *found) {
    if (prefs.disconnected.count(agent.id) || prefs.known.count(agent.id)) continue;
    if (had_known && !prefs.auto_protect_new) continue;
    auto newly = connect_agent(home, agent);
    if (!newly) return tl::unexpected(newly.error());
    prefs.known.insert(agent.id);
    // An agent that was already connected by other means is recorded as known but not announced.
    if (*newly) {
      out.connected.push_back(agent);
      out.notifications.push_back("Now protecting " + agent.name);
    }
  }
  return out;
}

// Writes the machine-readable form of a report. The "sandbox" and "mcp_not_proxied" keys appear
// only when the report carries them, so a missing "mcp_not_proxied" means it was not determined,
// while an empty list means that no such server was found.
std::string report_json(const Report& report) {
  Json o = Json::object();
  o["consented"] = report.consented;
  o["auto_protect_new"] = report.auto_protect_new;
  o["need_consent"] = report.need_consent;
  Json connected = Json::array();
  for (const Found& f : report.connected) {
    Json item = Json::object();
    item["id"] = f.id;
    item["name"] = f.name;
    item["kind"] = f.kind;
    connected.push_back(std::move(item));
  }
  o["connected"] = std::move(connected);
  Json notes = Json::array();
  for (const std::string& n : report.notifications) notes.push_back(n);
  o["notifications"] = std::move(notes);
  if (report.sandbox) {
    Json sandbox = Json::object();
    sandbox["status"] = report.sandbox->warning ? "warning" : "ok";
    sandbox["message"] = report.sandbox->text;
    o["sandbox"] = std::move(sandbox);
  }
  if (report.unproxied_mcp) {
    Json names = Json::array();
    for (const std::string& n : *report.unproxied_mcp) names.push_back(n);
    o["mcp_not_proxied"] = std::move(names);
  }
  return json::to_pretty(o) + "\n";
}

// Picks the detected agents that count as connected, in detection order. Hooks are judged from the
// inspections alone and other kinds from the prefs: with "mcp" and "x" known and "x" disconnected,
// only "mcp" is kept of those two.
std::vector<Found> report_status(const std::vector<Found>& detected, const Prefs& prefs,
                                 const std::vector<install::HookInspection>& hooks) {
  std::vector<Found> out;
  for (const Found& f : detected) {
    if (f.kind == "hook") {
      // A hook is connected when it is in the agent's settings and runs this program, however
      // it got there (`install`, `setup` or this command): the reading doctor and the app share.
      const bool installed = std::any_of(hooks.begin(), hooks.end(), [&](const auto& h) {
        return install::id(h.agent) == f.id && h.detected && h.messages.empty();
      });
      if (installed) out.push_back(f);
      // Skips the prefs test below, so a hook that is no longer in the settings is not listed
      // merely because its id is still known.
      continue;
    }
    if (prefs.known.count(f.id) && !prefs.disconnected.count(f.id)) out.push_back(f);
  }
  return out;
}

// The order of the cases matters: without consent the connected list is empty too, so the consent
// message has to be tried before "No new agents". The text form prints the notifications and not
// the connected list.
void print_report(const Report& report, bool json, std::ostream& out) {
  if (json) {
    out << report_json(report);
  } else if (report.need_consent) {
    out << "Nothing was connected: Tessiva Kestrove connects your AI apps only after you "
           "agree (`kestrove connect --consent`).\n";
  } else if (report.connected.empty()) {
    out << "No new agents to protect.\n";
  } else {
    for (const std::string& n : report.notifications) out << n << "\n";
  }
}

std::string status_text(const Report& report, const std::vector<agents::AppProtection>& apps) {
  std::string out = report.consented
                        ? "Consent: given.\n"
                        : "Consent: not given yet (`kestrove connect --consent` gives it).\n";
  out += report.auto_protect_new
             ? "New AI apps: connected when they are found.\n"
             : "New AI apps: left alone (`kestrove connect --auto-protect on` connects them).\n";
  out += agents::protection_text(apps);
  // Nothing is said both when the list could not be read and when it is empty.
  if (report.unproxied_mcp && !report.unproxied_mcp->empty()) {
    out += fmt::format(
        "MCP servers not started through Tessiva Kestrove ({}): {} (`kestrove install --mcp` "
        "wraps them).\n",
        report.unproxied_mcp->size(), fmt::join(*report.unproxied_mcp, ", "));
  }
  return out;
}

// Words the result for an id that has passed input_error; an id other than the hooks and "mcp" is
// taken to be a catalog app.
std::string disconnect_text(const std::string& id) {
  if (id == "claude" || id == "cursor" || id == "codex") {
    // The MCP wrapping is shared by every app's files: taking it out is a step of its own.
    return "Disconnected: the hook is out of the agent's settings, which are as they were "
           "before. Its MCP servers still start through Tessiva Kestrove (`kestrove connect "
           "--disconnect mcp` takes that out for every app).\n";
  }
  if (id == "mcp") {
    return "Disconnected: the MCP servers start directly again, without Tessiva Kestrove.\n";
  }
  return "Disconnected: Tessiva Kestrove no longer protects this app.\n";
}

namespace {

// Undoes what connect_agent does, choosing by id instead of kind, because the command line gives
// only a name. Detection is not consulted, so an app that is not found at the moment can still be
// switched off.
tl::expected<void, Error> disconnect_agent(const std::string& home, const std::string& id) {
  if (id == "claude" || id == "cursor" || id == "codex") {
    auto installer = install::Installer::from_env();
    if (!installer) return tl::unexpected(installer.error());
    auto removed = installer->uninstall_selected(id == "claude", id == "cursor", id == "codex");
    if (!removed) return tl::unexpected(removed.error());
    return {};
  }
  if (id == "mcp") {
    auto wrapper = mcp_wrap::McpWrapper::from_env();
    if (!wrapper) return tl::unexpected(wrapper.error());
    // The first argument is true here and false in connect_agent: the same edit run in reverse,
    // over all the wrapper's files.
    auto outcomes = wrapper->edit_all(true, false);
    if (!outcomes) return tl::unexpected(outcomes.error());
    return {};
  }
  auto before = switch_app(home, id, false);
  if (!before) return tl::unexpected(before.error());
  return {};
}

// "on" or "off" (and their spellings true/1, false/0) as a switch; nothing for another word.
std::optional<bool> on_off(std::string_view word) {
  // The word is trimmed and its ASCII letters lowered before comparing, so " ON " reads as on.
  // Other bytes pass through unchanged.
  std::string value(kestrove_core::text::trim(word));
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  if (value == "on" || value == "true" || value == "1") return true;
  if (value == "off" || value == "false" || value == "0") return false;
  return std::nullopt;
}

// The names `--disconnect` takes: the three hooks, the MCP wrapping, then the catalog's apps.
std::vector<std::string> disconnect_names(std::string_view home) {
  std::vector<std::string> names = {"claude", "cursor", "codex", "mcp"};
  for (const auto& spec : *kestrove_core::protect::full_catalog(home)) {
    // An id already among the four fixed names is not added twice; disconnect_agent handles those
    // names before it falls back to the switchboard.
    if (std::find(names.begin(), names.end(), spec.id) == names.end()) names.push_back(spec.id);
  }
  return names;
}

// The message for options that cannot be carried out as given, before anything changes.
std::optional<std::string> input_error(const std::optional<std::string>& auto_protect,
                                       const std::optional<std::string>& disconnect) {
  // run_mode dereferences on_off without testing it, so a word that is neither on nor off has to
  // be stopped here.
  if (auto_protect && !on_off(*auto_protect)) {
    return fmt::format("expected on or off, got `{}`", *auto_protect);
  }
  if (disconnect) {
    // The id goes into auto-connect.json, a JSON text.
    if (!kestrove_core::text::is_utf8(*disconnect)) {
      return "the agent id to disconnect is not valid UTF-8";
    }
    // An unset HOME is not reported at this point: the names are looked up with an empty home, and
    // run_mode then fails with its own message.
    const char* home = std::getenv("HOME");
    auto names = disconnect_names(home ? home : "");
    if (std::find(names.begin(), names.end(), *disconnect) == names.end()) {
      return fmt::format("no AI app is called `{}`; the names are: {}", *disconnect,
                         fmt::join(names, ", "));
    }
  }
  return std::nullopt;
}

// Applies the options and runs the one mode they pick; the exit code.
tl::expected<void, Error> run_mode(bool consent, const std::optional<std::string>& auto_protect,
                                   const std::optional<std::string>& disconnect, bool status,
                                   bool json, std::ostream& out) {
  auto home = home_from_env();
  if (!home) return tl::unexpected(home.error());
  Prefs prefs = load_prefs(*home);
  // These changes live only in memory until one of the paths below saves them.
  if (consent) prefs.consented = true;
  if (auto_protect) {
    if (*on_off(*auto_protect)) {
      prefs.consented = true;  // turning automatic protection on also records consent
      prefs.auto_protect_new = true;
    } else {
      prefs.auto_protect_new = false;
    }
  }

  // A disconnect takes precedence over a status request or a connection pass. The agent is taken
  // out first and recorded after, so a failure leaves the saved prefs as they were. Once recorded,
  // auto_connect passes over the id for as long as the agent is still detected. Consent and
  // automatic protection given in the same call are saved along with it.
  if (disconnect) {
    if (auto done = disconnect_agent(*home, *disconnect); !done) return done;
    prefs.disconnected.insert(*disconnect);
    if (auto saved = save_prefs(*home, prefs); !saved) return saved;
    if (json) {
      Json o = Json::object();
      o["disconnected"] = true;
      o["consented"] = prefs.consented;
      o["auto_protect_new"] = prefs.auto_protect_new;
      out << json::to_pretty(o) << "\n";
    } else {
      out << disconnect_text(*disconnect);
    }
    return {};
  }

  Report report;
  if (status) {
    // A look changes nothing: the prefs are written only when a switch came with it.
    if (consent || auto_protect) {
      if (auto saved = save_prefs(*home, prefs); !saved) return saved;
    }
    auto found = detect(*home);
    if (!found) return tl::unexpected(found.error());
    auto installer = install::Installer::from_env();
    if (!installer) return tl::unexpected(installer.error());
    const auto hooks = installer->inspect_hooks();
    report.connected = report_status(*found, prefs, hooks);
    auto self = shim::current_binary();
    // The sandbox is described even when the program's own path cannot be found; an empty path is
    // passed then.
    report.sandbox = sandbox::describe(sandbox::sandbox_status(*home, self.value_or("")));
    // Failures here do not fail the status: the field stays unset and the report leaves out the
    // MCP part.
    if (auto wrapper = mcp_wrap::McpWrapper::from_env()) {
      if (auto unproxied = mcp_wrap::unproxied_servers(*wrapper)) {
        report.unproxied_mcp = std::move(*unproxied);
      }
    }
    // The text form is complete at this point and returns. The JSON form goes on to the shared
    // lines below, which fill in the consent fields before printing.
    if (!json) {
      report.consented = prefs.consented;
      report.auto_protect_new = prefs.auto_protect_new;
      const auto apps =
          app_protection(*kestrove_core::protect::builtin_agents(), *found, prefs, hooks,
                         ProtectedApps::load(config_dir(*home)));
      out << status_text(report, apps) << "Sandbox: " << report.sandbox->text << ".\n";
      return {};
    }
  } else {
    // The pass prunes the known agents even when consent is missing, so the prefs are saved after
    // it either way.
    auto pass = auto_connect(*home, prefs);
    if (!pass) return tl::unexpected(pass.error());
    report.connected = std::move(pass->connected);
    report.notifications = std::move(pass->notifications);
    if (auto saved = save_prefs(*home, prefs); !saved) return saved;
  }
  report.consented = prefs.consented;
  report.auto_protect_new = prefs.auto_protect_new;
  report.need_consent = !prefs.consented;
  // Only a connection pass gets here in text form, since the status text has already returned.
  // JSON output skips the sentence so that it stays a single document.
  if (auto_protect && !json) {
    out << (prefs.auto_protect_new
                ? "Automatic protection: on. New AI apps are connected when they are found.\n"
                : "Automatic protection: off. New AI apps are left alone.\n");
  }
  print_report(report, json, out);
  return {};
}

}  // namespace

// Returns 0 on success, 1 when the work failed and 2 when the options cannot be carried out as
// given. The option check comes before run_mode, so a misspelled name changes nothing. Errors go
// to `err`, which keeps `out` usable as JSON.
int run(bool consent, const std::optional<std::string>& auto_protect,
        const std::optional<std::string>& disconnect, bool status, bool json, std::ostream& out,
        std::ostream& err) {
  if (auto bad = input_error(auto_protect, disconnect)) {
    err << "error: " << *bad << "\n";
    return 2;
  }
  auto done = run_mode(consent, auto_protect, disconnect, status, json, out);
  if (!done) {
    err << "error: " << done.error().full() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace kestrove::connect
