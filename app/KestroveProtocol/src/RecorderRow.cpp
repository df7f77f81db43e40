/*
 * Filters recorder rows and turns their events into titles, phrases and symbol names for display.
 * Both apply functions pass through keepRows, which copies the kept rows in their given order, and
 * both join a matches rule with a text search that ignores case. The simple filter can also hide
 * background events and searches the event's sentence; the recorder filter does neither. The
 * RecorderText functions word a single event from its kind, decision, counts and time.
 */
#include "KestroveProtocol/RecorderRow.hpp"

#include <limits>

#include "KestroveProtocol/NumberText.hpp"
#include "KestroveProtocol/TextCase.hpp"
#include "KestroveProtocol/UIStrings.hpp"

namespace KestroveProtocol {

namespace {

// The search text as the filters compare it: spaces and tabs trimmed, lower-cased.
std::string needleOf(std::string_view search) {
  auto first = search.find_first_not_of(" \t");
  // A search of nothing but spaces and tabs gives an empty needle, which the filters take as no
  // search at all.
  if (first == std::string_view::npos) return {};
  auto last = search.find_last_not_of(" \t");
  return lowercased(search.substr(first, last - first + 1));
}

// Only the haystack is lower-cased here, so the needle must already have come through needleOf.
bool holds(const std::string& haystack, const std::string& needle) {
  return lowercased(haystack).find(needle) != std::string::npos;
}

bool isAction(const RecorderEvent& e) { return e.kind == "action"; }

template <typename Keep>
std::vector<RecorderRow> keepRows(const std::vector<RecorderRow>& rows, Keep&& keep) {
  std::vector<RecorderRow> out;
  for (const auto& row : rows) {
    if (keep(row)) out.push_back(row);
  }
  return out;
}

}  // namespace

// The result looks like "s-claude-1#0#1765799800".
std::string RecorderRow::id() const {
  return session + "#" + decimal(index) + "#" + decimal(event.unix);
}

bool RecorderRow::canUndo() const {
  // An explicit answer in the event wins, even a false one beside an undo id. Without it, undoing
  // needs an undo id and an event not yet undone.
  if (event.canUndo) return *event.canUndo;
  return event.undoId.has_value() && !event.undone;
}

std::string_view title(SimpleFilter filter) {
  switch (filter) {
    case SimpleFilter::important:
      return "What happened";
    case SimpleFilter::attention:
      return "Needs a look";
    case SimpleFilter::undo:
      return "Can undo";
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets the compiler
  // warn when a new filter is not handled.
  return "";
}

std::string_view symbol(SimpleFilter filter) {
  switch (filter) {
    case SimpleFilter::important:
      return "list.bullet";
    case SimpleFilter::attention:
      return "exclamationmark.triangle";
    case SimpleFilter::undo:
      return "arrow.uturn.backward";
  }
  return "";
}

bool matches(SimpleFilter filter, const RecorderRow& row) {
  const auto& e = row.event;
  switch (filter) {
    case SimpleFilter::important:
      return true;
    case SimpleFilter::attention:
      // An unset watched flag counts as false, and a decision counts only on an action, so "deny"
      // on another kind of event does not match by itself.
      return e.suspicious.has_value() || e.watched.value_or(false) ||
             (isAction(e) && (e.decision == "deny" || e.decision == "ask"));
    case SimpleFilter::undo:
      return row.canUndo();
  }
  return false;
}

// The needle is trimmed and lower-cased once here, not again for each row.
SimpleFilterTest::SimpleFilterTest(SimpleFilter filter, bool showBackground,
                                   std::string_view search)
    : filter_(filter), showBackground_(showBackground), needle_(needleOf(search)) {}

bool SimpleFilterTest::operator()(const RecorderRow& row) const {
  // Background rows are dropped before the search, so a matching text does not bring them back.
  if (!showBackground_ && row.event.isBackground()) return false;
  if (!matches(filter_, row)) return false;
  return needle_.empty() || holds(row.event.sentence(), needle_) ||
         holds(row.event.summary, needle_) || holds(row.agent, needle_);
}

std::vector<RecorderRow> apply(SimpleFilter filter, const std::vector<RecorderRow>& rows,
                               bool showBackground, std::string_view search) {
  return keepRows(rows, SimpleFilterTest(filter, showBackground, search));
}

std::string_view title(RecorderFilter filter) {
  switch (filter) {
    case RecorderFilter::everything:
      return "Everything";
    case RecorderFilter::suspicious:
      return "Worth a look";
    case RecorderFilter::deleted:
      return "Deleted";
    case RecorderFilter::added:
      return "Added";
    case RecorderFilter::modified:
      return "Modified";
    case RecorderFilter::ran:
      return "Commands it ran";
    case RecorderFilter::stopped:
      return "Stopped";
    case RecorderFilter::canUndo:
      return "Can be undone";
  }
  return "";
}

bool matches(RecorderFilter filter, const RecorderRow& row) {
  const auto& e = row.event;
  switch (filter) {
    case RecorderFilter::everything:
      return true;
    case RecorderFilter::suspicious:
      return e.suspicious.has_value();
    case RecorderFilter::deleted:
      // The count filters overlap: an event that added two files and deleted one shows under both
      // Added and Deleted.
      return e.deleted > 0;
    case RecorderFilter::added:
      return e.added > 0;
    case RecorderFilter::modified:
      return e.modified > 0;
    case RecorderFilter::ran:
      return e.kind == "ran";
    case RecorderFilter::stopped:
      // Only "deny" counts as stopped; an "ask" shows under the simple attention filter instead.
      return isAction(e) && e.decision == "deny";
    case RecorderFilter::canUndo:
      return row.canUndo();
  }
  return false;
}

std::vector<RecorderRow> apply(RecorderFilter filter, const std::vector<RecorderRow>& rows,
                               std::string_view search) {
  const std::string needle = needleOf(search);
  return keepRows(rows, [&](const RecorderRow& row) {
    if (!matches(filter, row)) return false;
    return needle.empty() || holds(row.event.summary, needle) || holds(row.agent, needle);
  });
}

namespace RecorderText {

// Two added and one deleted give "Added 2, deleted 1 files"; a single modified file gives "Changed
// 1 file". An action is worded by its decision alone, and any decision but "deny" or "ask" reads
// as "Allowed".
std::string verb(const RecorderEvent& e) {
  if (isAction(e)) {
    if (e.decision == "deny") return "Stopped";
    if (e.decision == "ask") return "Asked you";
    return "Allowed";
  }
  if (e.kind == "ran") return "Ran";
  std::vector<std::string> parts;
  if (e.added > 0) parts.push_back("added " + decimal(e.added));
  if (e.modified > 0) parts.push_back("changed " + decimal(e.modified));
  if (e.deleted > 0) parts.push_back("deleted " + decimal(e.deleted));
  std::string phrase;
  if (parts.empty()) {
    phrase = "changed files";
  } else {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) phrase += ", ";
      phrase += parts[i];
    }
    // The counts come from the program and are never near the 64-bit limit; an overflowing
    // sum is simply not 1.
    std::int64_t total = 0;
    // The ending follows the sum of the three counts, not the last one, so one added and one
    // deleted still end in "files".
    bool over = __builtin_add_overflow(e.added, e.modified, &total) ||
                __builtin_add_overflow(total, e.deleted, &total);
    phrase += (!over && total == 1) ? " file" : " files";
  }
  // Every phrase starts with an ASCII letter.
  phrase[0] = static_cast<char>(phrase[0] - 'a' + 'A');
  return phrase;
}

// The order of the tests sets the priority: a suspicious event that was also denied shows the
// triangle, not the hand.
std::string_view symbol(const RecorderEvent& e) {
  if (e.suspicious) return "exclamationmark.triangle.fill";
  // An empty item list has to be skipped, because the check below is true for no items and would
  // show it as added.
  if (e.kind == "changed" && e.items && !e.items->empty()) {
    auto all = [&](std::string_view change) {
      for (const auto& item : *e.items) {
        if (item.change != change) return false;
      }
      return true;
    };
    if (all("added")) return "doc.badge.plus";
    if (all("deleted")) return "trash.fill";
    // Reached by mixed changes as well as by pure edits.
    return "pencil.circle.fill";
  }
  if (isAction(e)) {
    if (e.decision == "deny") return "hand.raised.fill";
    if (e.decision == "ask") return "questionmark.circle.fill";
    return "checkmark.circle.fill";
  }
  if (e.kind == "ran") return "terminal.fill";
  // A change without item details is judged by its counts: any deletion shows the trash symbol.
  if (e.deleted > 0) return "trash.fill";
  return "doc.badge.ellipsis";
}

std::string ago(std::int64_t unix, TimePoint now) {
  // A difference beyond 64 bits cannot come from the timeline; it saturates instead of
  // wrapping.
  std::int64_t diff = 0;
  if (__builtin_sub_overflow(unixSeconds(now), unix, &diff)) {
    // The sign of the subtracted time tells which way the result overflowed: taking away a
    // negative number can only pass the upper limit, and any other only the lower one.
    diff = unix < 0 ? std::numeric_limits<std::int64_t>::max()
                    : std::numeric_limits<std::int64_t>::min();
  }
  return UIStrings::relativeAgo(diff);
}

}  // namespace RecorderText

}  // namespace KestroveProtocol
