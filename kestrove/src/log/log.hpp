#pragma once
// The `log` command: show the newest audit entries (and follow new ones), export the entries
// since a time, verify the chain, and repair a damaged one. `tail` and `export` verify the whole
// chain before they print anything, so they never show entries of a log that was tampered with.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "kestrove_audit/entry.hpp"
#include "kestrove_core/model/context.hpp"
#include "kestrove_core/model/decision.hpp"
#include "kestrove_core/time/rfc3339.hpp"

namespace kestrove::log {

// Each command finds the folder through the environment and returns the exit status: 0, or 1
// after "error: {message}" on standard error.
// `tail` prints one readable line per entry (the raw JSON lines with `json`); on a damaged log
// it prints the entries before the damage, then names where it starts and fails.
int tail(std::uint64_t n, bool follow, std::optional<kestrove_core::model::decision::Outcome> decision,
         std::optional<kestrove_core::model::context::AgentKind> agent, bool json = false);
int export_(std::string_view since);
int verify();
// Keeps a log that does not verify aside (its files moved, whole, into a "damaged-<time>" folder
// beside it) and starts a new chain whose first entry records the repair; a log that verifies is
// left alone.
int repair();

// Writes the entry's line and a line feed to standard output.
tl::expected<void, std::string> print_entry(const kestrove_audit::entry::AuditEntry& entry);

// The commands for a given folder and streams.
struct TailOptions {
  std::uint64_t n = 20;
  bool follow = false;
  std::optional<kestrove_core::model::decision::Outcome> decision;
  std::optional<kestrove_core::model::context::AgentKind> agent;
  bool json = false;  // the raw JSON lines instead of readable ones
  // Asked before each pass of --follow; following ends (with status 0) when it says no.
  std::function<bool()> keep_following = [] { return true; };
  int poll_ms = 250;
};
int tail_in(const std::filesystem::path& folder, const TailOptions& options, std::FILE* out,
            std::FILE* err);
int export_in(const std::filesystem::path& folder, std::string_view since,
              kestrove_core::time::TimePoint now, std::FILE* out, std::FILE* err);
int verify_in(const std::filesystem::path& folder, std::FILE* out, std::FILE* err);
int repair_in(const std::filesystem::path& folder, std::string_view stamp, std::FILE* out,
              std::FILE* err);

}  // namespace kestrove::log
