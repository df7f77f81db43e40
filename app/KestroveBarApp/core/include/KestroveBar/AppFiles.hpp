#pragma once
// The app's small files: JSON objects changed by read, change and atomic replace (keys the
// writer does not own are kept), the pause file, and the app's append-only event log. Read
// and write errors never reach the person: an unreadable file counts as absent.

#include <optional>
#include <string>
#include <string_view>

#include "KestroveProtocol/JsonReading.hpp"
#include "KestroveProtocol/NoticePolicy.hpp"
#include "KestroveProtocol/TimeSeams.hpp"

namespace KestroveBar {

using KestroveProtocol::Json;
using KestroveProtocol::TimePoint;

// The text's top-level object; none when it is not JSON or not an object.
std::optional<Json> parseJsonObject(std::string_view text);
// The file's top-level object; none when the file is missing, unreadable, not JSON or not an
// object.
std::optional<Json> readJsonObject(const std::string& path);
// Creates the parent folder, then replaces the file with the object's compact text. False on
// any failure.
bool writeJsonObject(const std::string& path, const Json& object);
// Reads the object (an empty one when unreadable), lets `change` edit it, and writes it back.
template <typename Change>
bool updateJsonObject(const std::string& path, Change&& change) {
  Json object = readJsonObject(path).value_or(Json::object());
  change(object);
  return writeJsonObject(path, object);
}

// ---- menubar-settings.json ----

// The key's boolean; `fallback` when the file, the key or a boolean value is missing.
bool settingFlag(const std::string& settingsPath, std::string_view key, bool fallback);
void persistSetting(const std::string& settingsPath, std::string_view key, bool value);
// The four notice keys over `fallback` (each key that is absent or of another type keeps the
// fallback's field); none when the file holds no object.
std::optional<KestroveProtocol::NoticePolicy> loadNoticePolicy(
    const std::string& settingsPath, const KestroveProtocol::NoticePolicy& fallback);
// The same over an object already read.
KestroveProtocol::NoticePolicy noticePolicyFrom(const Json& object,
                                                const KestroveProtocol::NoticePolicy& fallback);
void persistNoticePolicy(const std::string& settingsPath,
                         const KestroveProtocol::NoticePolicy& notice);

// ---- menubar-pause.json ----

// The saved pause end when the file holds {"until": seconds} and that moment lies after `now`.
std::optional<TimePoint> loadPause(const std::string& pausePath, TimePoint now);
// Writes the end while it lies after `now`, else deletes the file.
void persistPause(const std::string& pausePath, std::optional<TimePoint> until, TimePoint now);
// The pause reader on text already in memory.
std::optional<TimePoint> parsePause(std::string_view text, TimePoint now);

// ---- kestrove-bar.jsonl ----

// One line {"ts": ..., "event": kind, ...fields}; `fields` may replace "ts" or "event". The
// line is appended; the file is created (0600) only when it does not exist. A log that exists
// but cannot be opened for writing keeps what it holds: the record is dropped (false), and the
// first such drop of the process is said on standard error.
bool appendEventLog(const std::string& logPath, std::string_view kind, const Json& fields,
                    TimePoint now);

}  // namespace KestroveBar
