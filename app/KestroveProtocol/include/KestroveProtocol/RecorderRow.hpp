#pragma once
// The timeline as the activity page shows it: one flat row per event, the two filter sets with
// their search, and the short texts for a row (verb, symbol, relative time).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "KestroveProtocol/RawText.hpp"
#include "KestroveProtocol/RecorderTimeline.hpp"
#include "KestroveProtocol/TimeSeams.hpp"

namespace KestroveProtocol {

struct RecorderRow {
  std::string agent;  // the session's app when present (even empty), else its agent
  std::string session;
  std::int64_t index = 0;  // position of the event in its session, from 0
  RecorderEvent event;

  // session#index#unix: stable while nothing is added in front of the event in its session.
  std::string id() const;
  // The event's own `canUndo` when present; else it has an undo copy and is not undone yet.
  bool canUndo() const;
  bool operator==(const RecorderRow&) const = default;
};

// The filter chips of the activity page.
enum class SimpleFilter { important, attention, undo };

template <>
struct RawTextTable<SimpleFilter> {
  static constexpr std::string_view typeName = "SimpleFilter";
  static constexpr std::array<std::string_view, 3> names = {"important", "attention", "undo"};
};

std::string_view title(SimpleFilter filter);
std::string_view symbol(SimpleFilter filter);
bool matches(SimpleFilter filter, const RecorderRow& row);
// The rows the filter keeps, in input order: background events only when `showBackground`,
// and only rows whose sentence, summary or label holds the trimmed, lower-cased search.
std::vector<RecorderRow> apply(SimpleFilter filter, const std::vector<RecorderRow>& rows,
                               bool showBackground, std::string_view search);

// The same test one row at a time, for callers that count rows or take only the first few
// without copying the rest.
class SimpleFilterTest {
 public:
  SimpleFilterTest(SimpleFilter filter, bool showBackground, std::string_view search);
  bool operator()(const RecorderRow& row) const;

 private:
  SimpleFilter filter_;
  bool showBackground_;
  std::string needle_;
};

// The finer filter set.
enum class RecorderFilter {
  everything,
  suspicious,
  deleted,
  added,
  modified,
  ran,
  stopped,
  canUndo
};

template <>
struct RawTextTable<RecorderFilter> {
  static constexpr std::string_view typeName = "RecorderFilter";
  static constexpr std::array<std::string_view, 8> names = {
      "everything", "suspicious", "deleted", "added", "modified", "ran", "stopped", "canUndo"};
};

std::string_view title(RecorderFilter filter);
bool matches(RecorderFilter filter, const RecorderRow& row);
// As the simple filter without the background step; the search looks at the summary and the
// label only.
std::vector<RecorderRow> apply(RecorderFilter filter, const std::vector<RecorderRow>& rows,
                               std::string_view search);

namespace RecorderText {
// "Stopped", "Asked you", "Allowed", "Ran", or the file counts ("Added 2, deleted 1 files").
std::string verb(const RecorderEvent& event);
// A system symbol image name for the event.
std::string_view symbol(const RecorderEvent& event);
// "just now", "N min ago", "N h ago" or "N d ago"; a time in the future is "just now".
std::string ago(std::int64_t unix, TimePoint now);
}  // namespace RecorderText

}  // namespace KestroveProtocol
