#pragma once
// The timeline: every agent action the hooks judged, every change and command the flight
// recorder and the tracker saw, with their undo copies, grouped into sessions and worded for
// people. Built afresh from the files on every call; nothing is written.
// The app reads this document with records of its own (`KestroveProtocol::RecorderTimeline`);
// they stay apart on purpose: this side writes every key with unsigned counts, the app reads
// only the keys it shows and takes a missing or null flag as absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "kestrove_core/json/read.hpp"
#include "plain/plain.hpp"
#include "recorder/record.hpp"
#include "undo/entry.hpp"

namespace kestrove::dashboard {

// Fields in the order of their JSON keys.
struct Event {
  std::string ts;
  std::int64_t unix = 0;
  std::string kind;
  std::string decision;
  std::optional<std::string> rule;
  std::string summary;
  std::optional<std::string> approver;
  std::optional<std::string> undo_id;
  bool undone = false;
  std::uint64_t added = 0;
  std::uint64_t modified = 0;
  std::uint64_t deleted = 0;
  std::optional<std::string> suspicious;
  bool uncertain = false;
  std::string plain;
  std::optional<std::string> plain_why;
  bool exact = false;
  std::optional<float> probability;
  std::vector<std::string> candidates;
  std::optional<std::string> id;
  std::optional<std::string> target;
  std::optional<std::string> place;
  std::optional<std::string> path;
  std::optional<std::string> command;
  bool background = false;
  bool watched = false;
  bool locked = false;
  bool blocked = false;
  bool can_undo = false;
  std::optional<std::string> undo_note;
  bool can_lock = false;
  bool can_block = false;
  std::vector<recorder::Touched> items;
  std::optional<std::string> evidence;
  // Not written: for a network request or an MCP tool call, what it reached, so its sentence
  // and buttons are its own rather than a command's.
  std::optional<plain::Request> request;
  // Not written: allowed and saved before it ran, yet nothing it would change has changed, so
  // its sentence must not say it changed anything.
  bool nothing_changed = false;
  // Not written: the part of the command the deciding rule matched, as the audit entry kept it
  // (older entries did not), so the headline names that part rather than the list's first.
  std::optional<std::string> matched_part;
};

struct Session {
  std::string session;
  std::string agent;
  std::string app;
  std::int64_t first_unix = 0;
  std::int64_t last_unix = 0;
  std::uint64_t allowed = 0;
  std::uint64_t asked = 0;
  std::uint64_t blocked = 0;
  std::vector<Event> events;
};

struct Timeline {
  std::int64_t generated_unix = 0;
  std::uint64_t allowed = 0;
  std::uint64_t asked = 0;
  std::uint64_t blocked = 0;
  std::uint64_t suspicious = 0;
  std::uint64_t added = 0;
  std::uint64_t modified = 0;
  std::uint64_t deleted = 0;
  std::uint64_t skipped = 0;  // audit log lines that did not read and were left out
  std::vector<Session> sessions;
  // Older audit log files that could not be read: the newest entries are shown without them.
  std::vector<std::string> unread_files;
};

// The JSON tree (objects keep key order; every key written, absent values null, except
// `unread_files`, written after `skipped` only when a file was left out). The server
// writes it compactly; `pretty` is what `dashboard --json` prints (without the line end).
kestrove_core::json::Json to_json(const Event& event);
kestrove_core::json::Json to_json(const Session& session);
kestrove_core::json::Json to_json(const Timeline& timeline);
std::string pretty(const Timeline& timeline);

// The whole build, taking the newest `limit` records of each log. The audit log is read from
// its newest entry back, so older history costs nothing. Fails only when the audit log cannot
// be located or its current file read; a damaged line met is left out and counted in
// `skipped`, an older file that cannot be read is left out and named in `unread_files`.
tl::expected<Timeline, std::string> timeline(std::size_t limit);

// The one definition of an AI app's action, used by every count of them (the dashboard's
// totals and page, insights, the app through `counted` in the JSON). Every action the hooks
// judged counts, a routine one too though its row is hidden as background; what the recorder
// and the tracker saw counts when it is not background.
bool counts_as_action(const Event& event);

// How a judged action counts in the allowed, asked and blocked totals: an ask the person (or
// the waiting time) answered counts as asked and as what it ended as. Nothing for an event the
// hooks did not judge.
struct ActionCount {
  bool allowed = false;
  bool asked = false;
  bool blocked = false;
};
ActionCount count_of(const Event& event);

// The Unix time of an audit time stamp (RFC 3339), 0 when it cannot be read.
std::int64_t parse_ts(std::string_view ts);

// The reason label a set of undo items earns: many deletions, or a file that holds secrets.
std::optional<std::string> risky_change(const std::vector<undo::Item>& items);

// The one-line form of an audit entry's action JSON.
std::string action_summary(const kestrove_core::json::Json& action);

// Whether a command names a place the system guards with privacy permissions (false without
// HOME or with Full Disk Access).
bool touches_private(const std::string& home, const std::string& folder,
                     const std::string& command);

// The observed records of the recorder and the tracker merged into one list, each thing that
// happened once with the best attribution. `actions` are (app name, summary, unix) of the agent
// actions already on the timeline.
struct ActionSeen {
  std::string app;
  std::string summary;
  std::int64_t unix = 0;
};
std::vector<recorder::Observed> merged_observations(std::vector<recorder::Observed> recorded,
                                                    std::vector<recorder::Observed> tracked,
                                                    bool tracker_running,
                                                    const std::vector<ActionSeen>& actions);

}  // namespace kestrove::dashboard
