#pragma once
// The home feed: today's audit entries without the hidden ones and the system's own sessions,
// folded into groups of like decisions, with the object of each action worded for a sentence.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "KestroveProtocol/AuditLogEntry.hpp"
#include "KestroveProtocol/TimeSeams.hpp"

namespace KestroveProtocol::V3Feed {

// Entries of like decisions: same agent, verdict, rule and action summary.
struct Group {
  AuditLogEntry latest;          // the entry with the latest time (the first met on a tie)
  std::vector<std::string> ids;  // every entry's identity, in input order

  std::size_t count() const { return ids.size(); }
  std::string id() const { return latest.id(); }
  bool operator==(const Group&) const = default;
};

// A session the system runs itself (the person's own checks, demonstrations); its entries
// reach no feed, count or story about AI apps.
bool internalSession(std::string_view session);

// An entry's time: an internet date and time with a zone, with or without a fraction.
std::optional<TimePoint> date(std::string_view text);

// The entries not hidden, not of an internal session and, when `since` is given, with a
// readable time at or after it; input order kept.
std::vector<AuditLogEntry> visible(const std::vector<AuditLogEntry>& entries,
                                   std::optional<TimePoint> since,
                                   const std::set<std::string, std::less<>>& hidden);

// The entries whose time falls on the calendar day of `now`.
std::vector<AuditLogEntry> today(const std::vector<AuditLogEntry>& entries, TimePoint now,
                                 const Calendar& calendar);

// Groups in the order their first entries appear.
std::vector<Group> groups(const std::vector<AuditLogEntry>& entries);

// "the file ~/x" or "the command “ls -la”", shortened to 57 characters and "…" when the
// text has 61 or more; characters as a person counts them. Blank text gives "".
std::string what(std::string_view text);

// The number of user-perceived characters (extended grapheme clusters) in UTF-8 text; a byte
// that is not UTF-8 counts as one.
std::size_t characterCount(std::string_view text);
// The first `n` user-perceived characters.
std::string_view firstCharacters(std::string_view text, std::size_t n);

}  // namespace KestroveProtocol::V3Feed
