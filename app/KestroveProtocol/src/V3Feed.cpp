/*
 * Turns audit log entries into what a feed shows: one pair of filters narrows the list, a folding
 * step merges like entries, and a wording step phrases an action's object. The filters return
 * copies in input order, so they can be chained before the folding. Timestamps stay text in the
 * entries and are parsed again wherever a time is needed, with each caller deciding what an
 * unreadable one means. Text is measured and cut by grapheme cluster, never inside one, through a
 * single shared walk.
 */
#include "KestroveProtocol/V3Feed.hpp"

#include <utf8proc.h>

#include <map>

#include "kestrove_core/model/session.hpp"
#include "kestrove_core/text/trim.hpp"
#include "kestrove_core/text/visible.hpp"

namespace KestroveProtocol::V3Feed {

namespace {

// Byte length of each user-perceived character from the front, calling `visit` with the
// offset where each one ends; stops when `visit` returns false.
template <typename Visit>
void walkCharacters(std::string_view text, Visit&& visit) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_ssize_t at = 0;
  // -1 means no character is open. For "a", a stray byte, "b" the visits are 1, 2 and 3: the stray
  // byte first closes "a", then counts as its own character.
  utf8proc_int32_t previous = -1;
  utf8proc_int32_t state = 0;
  while (at < size) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p + at, size - at, &cp);
    if (n <= 0) {
      // A stray byte stands alone and breaks the cluster on both sides.
      if (previous >= 0 && !visit(static_cast<std::size_t>(at))) return;
      previous = -1;
      state = 0;
      at += 1;
      if (!visit(static_cast<std::size_t>(at))) return;
      continue;
    }
    if (previous >= 0 && utf8proc_grapheme_break_stateful(previous, cp, &state)) {
      if (!visit(static_cast<std::size_t>(at))) return;
    }
    previous = cp;
    at += n;
  }
  // A character is otherwise closed only by what follows it, so the last one is reported here.
  if (previous >= 0) visit(static_cast<std::size_t>(at));
}

TimePoint timeOrDistantPast(const AuditLogEntry& e) {
  if (auto t = date(e.ts)) return *t;
  return TimePoint::min();
}

// An absent rule and an empty one give the same key. Session and time are left out, so repeats
// from different sessions fold together.
std::string groupKey(const AuditLogEntry& e) {
  std::string key(rawValue(e.agent));
  key += '|';
  key += rawValue(e.decision);
  key += '|';
  key += e.ruleId.value_or("");
  key += '|';
  key += e.actionSummary;
  return key;
}

}  // namespace

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  walkCharacters(text, [&](std::size_t) {
    ++count;
    return true;
  });
  return count;
}

std::string_view firstCharacters(std::string_view text, std::size_t n) {
  // The counter below is raised before it is compared, so it would never equal 0 and the whole
  // text would come back.
  if (n == 0) return text.substr(0, 0);
  std::size_t count = 0;
  std::size_t end = text.size();
  walkCharacters(text, [&](std::size_t offset) {
    if (++count == n) {
      end = offset;
      return false;
    }
    return true;
  });
  return text.substr(0, end);
}

bool internalSession(std::string_view session) {
  return kestrove_core::model::session::is_internal(session);
}

std::optional<TimePoint> date(std::string_view text) {
  auto t = kestrove_core::time::parse(text);
  if (!t) return std::nullopt;
  return *t;
}

// An entry exactly at `since` stays. An unreadable time drops an entry only when `since` is set.
std::vector<AuditLogEntry> visible(const std::vector<AuditLogEntry>& entries,
                                   std::optional<TimePoint> since,
                                   const std::set<std::string, std::less<>>& hidden) {
  std::vector<AuditLogEntry> out;
  for (const auto& e : entries) {
    if (hidden.contains(e.id())) continue;
    if (internalSession(e.session)) continue;
    if (since) {
      auto t = date(e.ts);
      if (!t || *t < *since) continue;
    }
    out.push_back(e);
  }
  return out;
}

std::vector<AuditLogEntry> today(const std::vector<AuditLogEntry>& entries, TimePoint now,
                                 const Calendar& calendar) {
  auto dayOf = [&](TimePoint t) {
    auto c = calendar.components(t);
    return std::tuple{c.year, c.month, c.day};
  };
  const auto nowDay = dayOf(now);
  std::vector<AuditLogEntry> out;
  for (const auto& e : entries) {
    auto t = date(e.ts);
    if (t && dayOf(*t) == nowDay) out.push_back(e);
  }
  return out;
}

std::vector<Group> groups(const std::vector<AuditLogEntry>& entries) {
  std::vector<Group> out;
  std::map<std::string, std::size_t> byKey;
  for (const auto& e : entries) {
    // `out.size()` is read before the push, so it is the index the new group will get. An index
    // stays good when the vector grows, where a pointer would not.
    auto [it, fresh] = byKey.try_emplace(groupKey(e), out.size());
    if (fresh) {
      out.push_back(Group{e, {e.id()}});
      continue;
    }
    Group& g = out[it->second];
    g.ids.push_back(e.id());
    // Strictly later, so a tie keeps the earlier entry in the list.
    if (timeOrDistantPast(e) > timeOrDistantPast(g.latest)) g.latest = e;
  }
  return out;
}

std::string what(std::string_view text) {
  std::string_view trimmed = kestrove_core::text::trim(text);
  if (trimmed.empty()) return {};
  // Outside text: hidden characters shown as marks, and a long one keeps its end as well as its
  // start, so nothing can be tucked away past the cut.
  std::string shown;
  const std::size_t count = characterCount(trimmed);
  if (count < 61) {
    shown = kestrove_core::text::visible(trimmed);
  } else {
    constexpr std::size_t kHead = 40, kTail = 17;
    const std::string_view head = firstCharacters(trimmed, kHead);
    // Skips all but the last 17 characters: with 61, the first 44 are passed over, the head shows
    // 40 of them and the mark reports 4.
    const std::string_view tail = trimmed.substr(firstCharacters(trimmed, count - kTail).size());
    shown = kestrove_core::text::visible(head) + " " +
            kestrove_core::text::omitted_mark(count - kHead - kTail) + " " +
            kestrove_core::text::visible(tail);
  }
  if (trimmed.front() == '/' || trimmed.front() == '~') return "the file " + shown;
  return "the command \u201c" + shown + "\u201d";
}

}  // namespace KestroveProtocol::V3Feed
