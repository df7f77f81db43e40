#pragma once
// The app's copy of the flight-recorder timeline that `kestrove dashboard --json` prints: the
// whole document, its sessions, their events and the files of an event. Reading is all or
// nothing: one wrong type anywhere gives no timeline at all, never a partial one.
// The program's `kestrove::dashboard::Timeline` writes this document; the two stay apart on
// purpose: the app reads only the keys it shows, takes a missing or null flag as absent rather
// than false and holds counts signed, while the program writes every key, always.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KestroveProtocol/JsonReading.hpp"

namespace KestroveProtocol {

// One file an event touched.
struct RecorderItem {
  std::string path;
  std::string change;  // the program writes "added", "modified" or "deleted"

  // "created" for added, "deleted" for deleted, "changed" for anything else.
  std::string_view plainChange() const;

  static Read<RecorderItem> fromJson(const Json& value);
  Json toJson() const;
  bool operator==(const RecorderItem&) const = default;
};

// One thing that happened.
struct RecorderEvent {
  std::string ts;
  std::int64_t unix = 0;
  std::string kind;
  std::string decision;
  std::optional<std::string> rule;
  std::string summary;
  std::optional<std::string> approver;
  std::optional<std::string> undoId;
  bool undone = false;
  std::int64_t added = 0;
  std::int64_t modified = 0;
  std::int64_t deleted = 0;
  std::optional<std::string> suspicious;  // present at all marks the event as suspicious
  bool uncertain = false;
  std::optional<std::string> plain;
  std::optional<std::string> plainWhy;
  std::optional<bool> exact;
  std::optional<double> probability;
  std::optional<std::string> target;
  std::optional<std::string> place;
  std::optional<std::string> path;
  std::optional<std::string> command;
  std::optional<bool> background;
  // Whether the event is one of an AI app's actions in every count of them (the program's
  // single definition; a routine action is counted though its row is hidden as background).
  std::optional<bool> counted;
  std::optional<bool> watched;
  std::optional<bool> locked;
  std::optional<bool> blocked;
  std::optional<bool> canUndo;
  std::optional<std::string> undoNote;
  std::optional<bool> canLock;
  std::optional<bool> canBlock;
  std::optional<std::vector<RecorderItem>> items;
  std::optional<std::string> evidence;

  // The sentence split around the target.
  struct Parts {
    std::string before;
    std::string target;
    std::string after;
    bool operator==(const Parts&) const = default;
  };

  // `plain` when present (even empty), else `summary`.
  const std::string& sentence() const;
  // The sentence split at the first occurrence of `target`; the whole sentence in `before`
  // when there is no target or it does not occur.
  Parts parts() const;
  bool isBackground() const { return background.value_or(false); }
  // The program's `counted`; a document from a program that does not write it counts what
  // it shows.
  bool countsAsAction() const { return counted.value_or(!isBackground()); }

  static Read<RecorderEvent> fromJson(const Json& value);
  Json toJson() const;
  bool operator==(const RecorderEvent&) const = default;
};

// One AI-app session.
struct RecorderSession {
  std::string session;
  std::string agent;
  std::optional<std::string> app;
  std::int64_t firstUnix = 0;
  std::int64_t lastUnix = 0;
  std::vector<RecorderEvent> events;

  static Read<RecorderSession> fromJson(const Json& value);
  Json toJson() const;
  bool operator==(const RecorderSession&) const = default;
};

struct RecorderRow;

// The whole document.
struct RecorderTimeline {
  std::int64_t generatedUnix = 0;
  std::int64_t allowed = 0;
  std::int64_t asked = 0;
  std::int64_t blocked = 0;
  std::int64_t suspicious = 0;
  std::int64_t added = 0;
  std::int64_t modified = 0;
  std::int64_t deleted = 0;
  std::int64_t skipped = 0;  // audit log lines that did not read and were left out
  std::vector<RecorderSession> sessions;

  // The program's standard output to a timeline, or none when anything in it is wrong.
  static std::optional<RecorderTimeline> parse(std::string_view text);
  // The same with the reason kept, for the developer probe and the fuzz target.
  static Read<RecorderTimeline> decode(std::string_view text);
  // Every count 0 and no sessions; one shared value.
  static const RecorderTimeline& empty();

  // Every event as a row, newest first; equal times keep document order.
  std::vector<RecorderRow> rows() const;
  // The sessions of AI apps only: the system's own test sessions (the person's checks, the
  // onboarding's try-out) are no AI app's doing, so no page lists or counts them.
  void dropInternalSessions();

  static Read<RecorderTimeline> fromJson(const Json& value);
  Json toJson() const;
  bool operator==(const RecorderTimeline&) const = default;
};

}  // namespace KestroveProtocol
