#pragma once
// Installing a release the signed feed offers: the menu-bar app from a disk image (signature,
// team and notarisation checked first), or the command-line program from a tarball (after a
// self-test). Every download is pinned by the digest the feed gives.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "common/error_chain.hpp"
#include "update/appcast.hpp"
#include "update/report.hpp"

namespace kestrove::update {

// The app bundle that holds an executable lying directly in its `Contents/MacOS` folder (the
// bundle's name ends with ".app", exactly), if any.
std::optional<std::string> app_bundle_of(std::string_view executable);
// "app", "homebrew" (a component is exactly "Cellar") or "cli"; "cli" when the program's path
// is unknown.
std::string installation_kind(const std::optional<std::string>& executable);

// The target triple of the command-line download for this computer.
std::string_view download_target();

// Checks the address like the feed's, downloads it to `destination` and compares its SHA-256
// digest with the pinned one ("download check failed: {}" on a mismatch).
tl::expected<void, ErrorChain> verified_download(const Asset& asset,
                                                 const std::string& destination);

// Runs a Mac tool (at its fixed place, in a clean environment, on a Mac) and fails with `message` unless it exits with status 0: caused
// by the start failure, or as "{message}: {its standard error}".
tl::expected<void, ErrorChain> run_ok(const std::vector<std::string>& argv,
                                      std::string_view message);

// The first regular file named "kestrove" in the tree, depth first in listing order; links are
// neither taken nor followed, and an unreadable folder counts as empty.
std::optional<std::string> find_file(const std::string& folder);

// Whether codesign's details name `team` as the signing team: a "TeamIdentifier=" whose value
// up to the end of its line is exactly `team`.
bool signed_by_team(std::string_view codesign_details, std::string_view team);

// The CFBundleShortVersionString of an Info.plist text.
tl::expected<std::string, ErrorChain> plist_version(std::string_view plist);

// Moves the staging copy to the bundle's path after moving the bundle aside; when that fails,
// puts the aside copy back, and says where the old app is when even that fails.
using Rename = std::function<int(const char* from, const char* to)>;
tl::expected<void, ErrorChain> put_in_place(const std::string& bundle, const std::string& staging,
                                            const std::string& aside, const Rename& rename);

tl::expected<Report, ErrorChain> install_app(const Appcast& feed, const std::string& scratch);
tl::expected<Report, ErrorChain> install_cli(const Appcast& feed, const std::string& scratch);

}  // namespace kestrove::update
