#pragma once
// The one reading of which AI apps are protected, shared by `protect list`, `connect
// --status`, `agents` and `doctor`: every catalogue app, installed or not, connected or not,
// disconnected by the person or not, with its switch.

#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "agents/protection.hpp"
#include "connect/detect.hpp"
#include "connect/prefs.hpp"
#include "integration/hook_installer.hpp"
#include "kestrove_core/protect/catalog.hpp"
#include "kestrove_core/protect/switchboard.hpp"

namespace kestrove::connect {

// The catalogue's apps in its order, then the detected agents it does not hold (the MCP
// tools). A detected agent is its catalogue app (a hook agent through its catalogue id); it is
// connected as `report_status` says, and disconnected when the person took it out and it is
// not connected again.
std::vector<agents::AppProtection> app_protection(
    const std::vector<kestrove_core::protect::AgentSpec>& catalog,
    const std::vector<Found>& detected, const Prefs& prefs,
    const std::vector<install::HookInspection>& hooks,
    const kestrove_core::protect::ProtectedApps& switches);

// The reading of this home's files and programs; changes nothing.
tl::expected<std::vector<agents::AppProtection>, Error> read_app_protection(
    const std::string& home);

}  // namespace kestrove::connect
