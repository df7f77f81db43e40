#pragma once
// What `kestrove insights ... --json` prints, as the app reads it. Keys are matched after
// turning snake_case into lower camel case; a required field that is missing, null or of
// another JSON type fails the whole document, and integer fields take integral numbers only.
// The program's `kestrove::insights::Insights` writes this document; the two stay apart on
// purpose: the app matches keys in camel case, takes `risky` as optional and leaves out what
// it does not show (`skipped`), while the program writes every key with unsigned counts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KestroveProtocol/JsonReading.hpp"

namespace KestroveBar {

using KestroveProtocol::Json;
using KestroveProtocol::Read;

// "can_undo" → "canUndo": an underscore (or a run of them) inside the key is dropped and the
// character after it upper-cased; leading and trailing underscores stay.
std::string camelKey(std::string_view key);

struct InsightPeriod {
  std::int64_t actions = 0;
  std::int64_t stopped = 0;
  std::int64_t flagged = 0;
  std::int64_t files = 0;
  std::int64_t undone = 0;
  static Read<InsightPeriod> fromJson(const Json& value);
  bool operator==(const InsightPeriod&) const = default;
};

struct InsightCard {
  std::string name;
  std::int64_t actions = 0;
  std::int64_t stopped = 0;
  std::int64_t asked = 0;
  std::int64_t flagged = 0;
  std::optional<std::int64_t> risky;
  std::int64_t files = 0;
  std::int64_t canUndo = 0;
  std::int64_t lastUnix = 0;
  std::string grade;
  std::string verdict;
  const std::string& id() const { return name; }
  static Read<InsightCard> fromJson(const Json& value);
  bool operator==(const InsightCard&) const = default;
};

struct InsightSave {
  std::string agent;
  std::string plain;
  std::int64_t unix = 0;
  static Read<InsightSave> fromJson(const Json& value);
  bool operator==(const InsightSave&) const = default;
};

struct InsightsData {
  std::int64_t generatedUnix = 0;
  std::int64_t days = 0;
  InsightPeriod today;
  InsightPeriod week;
  std::vector<InsightCard> agents;
  std::optional<InsightSave> biggestSave;
  std::int64_t canUndo = 0;
  std::string headline;
  std::string daily;
  // Undos that were cut short and are not finished yet, each said as the program says it.
  std::optional<std::vector<std::string>> cutShort;

  // The first card whose name equals `name` ignoring letter case.
  std::optional<InsightCard> card(std::string_view name) const;
  static Read<InsightsData> fromJson(const Json& value);
  bool operator==(const InsightsData&) const = default;
};

struct SelfTrial {
  std::string tried;
  std::string command;
  std::string outcome;
  bool passed = false;
  const std::string& id() const { return command; }
  static Read<SelfTrial> fromJson(const Json& value);
  bool operator==(const SelfTrial&) const = default;
};

struct SelfTestResult {
  std::int64_t passed = 0;
  std::int64_t total = 0;
  std::vector<SelfTrial> trials;
  static Read<SelfTestResult> fromJson(const Json& value);
  bool operator==(const SelfTestResult&) const = default;
};

struct RewindResult {
  std::int64_t undone = 0;
  std::vector<std::string> trashed;
  std::vector<std::string> restored;
  std::vector<std::string> failed;
  std::vector<std::string> notes;
  static Read<RewindResult> fromJson(const Json& value);
  bool operator==(const RewindResult&) const = default;
};

struct SummaryState {
  std::optional<bool> dailySummary;
  static Read<SummaryState> fromJson(const Json& value);
  bool operator==(const SummaryState&) const = default;
};

struct SentState {
  std::optional<std::string> sent;
  static Read<SentState> fromJson(const Json& value);
  bool operator==(const SentState&) const = default;
};

// One JSON document from standard output read as `T`.
template <typename T>
Read<T> decodeInsights(std::string_view text);

}  // namespace KestroveBar
