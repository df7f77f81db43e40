#include "undo/command.hpp"

#include <fmt/format.h>

#include "kestrove_core/json/write.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_core/text/visible.hpp"
#include "undo/journal.hpp"
#include "undo/restore.hpp"
#include "undo/save.hpp"
#include "undo/stamp.hpp"
#include "undo/store.hpp"

namespace kestrove::undo {

namespace {

constexpr const char* kNoStore = "error: HOME is not set\n";

// Left-aligned in a field of `width` characters; longer text is not cut.
std::string pad(const std::string& text, std::size_t width) {
  std::size_t chars = kestrove_core::text::count_chars(text);
  return chars >= width ? text : text + std::string(width - chars, ' ');
}

}  // namespace

int list_cli(bool json, const std::optional<std::string>& session, std::uint64_t limit,
             std::ostream& out, std::ostream& err) {
  auto store = store_dir();
  if (!store) {
    err << kNoStore;
    return 1;
  }
  std::vector<Entry> shown;
  for (Entry& e : entries(*store)) {
    if (shown.size() >= limit) break;
    // An action that never ran changed nothing: there is nothing to offer.
    if ((session && e.session != *session) || never_ran(e)) continue;
    shown.push_back(std::move(e));
  }
  // Said until it is finished, in both forms (on standard error beside the JSON list).
  for (const std::string& id : cut_short(*store)) {
    (json ? err : out) << fmt::format(
        "The undo of {} was cut short. Run kestrove undo {} to finish it.\n", id, id);
  }
  if (json) {
    auto list = kestrove_core::json::Json::array();
    // Loaded records came from JSON text, so they convert back.
    for (const Entry& e : shown) list.push_back(to_json(e).value());
    out << kestrove_core::json::to_pretty(list) << "\n";
    return 0;
  }
  if (shown.empty()) {
    out << "Nothing to undo yet.\n";
    return 0;
  }
  // Names and commands come from what agents did: a planted line end or escape sequence must
  // not draw a line of its own.
  using kestrove_core::text::visible;
  for (const Entry& e : shown) {
    const std::optional<std::string> unsaved = unsaved_note(e);
    out << fmt::format("{}  {} {} \u2014 {} path{}{}{}\n", visible(e.id), pad(visible(e.agent), 7),
                       visible(e.summary), e.items.size(), e.items.size() == 1 ? "" : "s",
                       e.undone_unix ? " (undone)" : "", unsaved ? "; " + *unsaved : std::string());
  }
  out << "\nUndo one: kestrove undo <id>   (add --dry-run to preview)\n";
  return 0;
}

int undo_cli(const std::string& id, bool dry_run, bool json, std::ostream& out, std::ostream& err,
             const std::vector<std::string>& recorder_folders) {
  auto store = store_dir();
  if (!store) {
    err << kNoStore;
    return 1;
  }
  auto result = restore(*store, id, dry_run, {}, recorder_folders);
  using kestrove_core::text::visible;
  if (!result) {
    err << "error: " << visible(result.error().full()) << "\n";
    return 1;
  }
  if (json) {
    out << kestrove_core::json::to_pretty(to_json(*result)) << "\n";
  } else {
    for (const std::string& line : result->cut_short) out << line << "\n";
    for (const auto& [p, said] : result->changed_later) {
      out << fmt::format("Warning  {} ({})\n", visible(p), visible(said));
    }
    for (const std::string& p : result->restored) {
      out << fmt::format("{}  {}\n", dry_run ? "Would put back" : "Put back", visible(p));
    }
    for (const std::string& p : result->removed) {
      out << fmt::format("{}  {} (it did not exist before)\n", dry_run ? "Would remove" : "Removed",
                         visible(p));
    }
    for (const auto& [p, reason] : result->skipped) {
      out << fmt::format("Skipped  {} ({})\n", visible(p), visible(reason));
    }
    if (!dry_run && !result->redo_id.empty()) {
      out << fmt::format("\nChanged your mind? kestrove undo {}\n", visible(result->redo_id));
    }
  }
  return result->skipped.empty() ? 0 : 1;
}

}  // namespace kestrove::undo
