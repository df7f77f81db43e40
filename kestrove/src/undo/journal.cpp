/*
 * Turns a restore's remaining work into a JSON file in the entry's folder and back, and guards
 * that folder with an advisory lock. Writing goes through journal_text and an atomic file
 * replacement; reading goes through parse_journal, which refuses the whole text as soon as one
 * part of it is off. cut_short joins the two halves: a journal that is present while the lock is
 * free marks a restore that stopped midway.
 */
#include "undo/journal.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/signed.hpp"
#include "undo/files.hpp"
#include "undo/store.hpp"

namespace kestrove::undo {

namespace {

using kestrove_core::json::Json;

// The size limit handed to the file read in read_journal: 64 shifted left by 20 bits is 67108864
// bytes, or 64 MiB.
constexpr std::size_t kJournalMaxBytes = std::size_t{64} << 20;

Error damaged() { return Error::text("the undo journal is damaged"); }

}  // namespace

// The name follows from the redo id and step number alone, so it need not be stored: redo id "r1"
// and step 0 give ".kestrove-undo-r1-0" again after a restart. Changing the format would orphan
// the files of a restore under way.
std::string stage_name(const std::string& redo_id, std::size_t n) {
  return fmt::format(".kestrove-undo-{}-{}", redo_id, n);
}

std::string aside_name(const std::string& redo_id, std::size_t n) {
  return fmt::format(".kestrove-undone-{}-{}", redo_id, n);
}

// Must stay in step with parse_journal, which demands each key written here except "ids". That key
// is left out when the step has none, so that none reads back as none and not as an empty string.
std::string journal_text(const Journal& journal) {
  Json steps = Json::array();
  for (const JournalStep& step : journal.steps) {
    Json s = Json::object();
    s["item"] = step.item;
    // Paths are bytes: kept exactly, in hexadecimal.
    s["path"] = kestrove_core::signed_::encode_hex(step.path);
    s["remove"] = step.remove;
    s["in_place"] = step.in_place;
    s["link_file"] = step.link_file;
    if (step.ids) s["ids"] = *step.ids;
    steps.push_back(std::move(s));
  }
  Json out = Json::object();
  out["redo_id"] = journal.redo_id;
  out["phase"] = journal.putting ? "putting" : "staging";
  out["steps"] = std::move(steps);
  return kestrove_core::json::to_compact(out);
}

tl::expected<Journal, Error> parse_journal(std::string_view text) {
  auto doc = kestrove_core::json::parse_strict(text);
  if (!doc || !doc->is_object()) return tl::unexpected(damaged());
  const Json& v = *doc;
  auto redo = v.find("redo_id");
  auto phase = v.find("phase");
  auto steps = v.find("steps");
  // The redo id must pass entry_name because it later becomes part of file names in stage_name and
  // aside_name. The type checks come first, so the typed reads below cannot meet a value of
  // another kind.
  if (redo == v.end() || !redo->is_string() || !entry_name(redo->get<std::string>()) ||
      phase == v.end() || !phase->is_string() || steps == v.end() || !steps->is_array()) {
    return tl::unexpected(damaged());
  }
  Journal journal;
  journal.redo_id = redo->get<std::string>();
  const std::string& word = phase->get_ref<const std::string&>();
  // An unknown phase is refused and not taken as "staging", since the phase decides whether a
  // restore is rolled back or finished.
  if (word != "putting" && word != "staging") return tl::unexpected(damaged());
  journal.putting = word == "putting";
  for (const Json& s : *steps) {
    if (!s.is_object()) return tl::unexpected(damaged());
    auto item = s.find("item");
    auto path = s.find("path");
    // A negative or fractional item fails the unsigned check, so the conversion below never wraps.
    if (item == s.end() || !item->is_number_unsigned() || path == s.end() || !path->is_string()) {
      return tl::unexpected(damaged());
    }
    JournalStep step;
    step.item = item->get<std::size_t>();
    auto bytes = kestrove_core::signed_::decode_hex(path->get_ref<const std::string&>());
    // The check is on the decoded bytes: "2f70" becomes "/p" and passes, while "70" becomes "p"
    // and makes the journal damaged.
    if (!bytes || !bytes->starts_with('/')) return tl::unexpected(damaged());
    step.path = std::move(*bytes);
    // Pairs each key with the field it fills. All three flags are required: a missing one is
    // damage and does not fall back to the default false.
    for (auto [key, flag] : {std::pair<const char*, bool*>{"remove", &step.remove},
                             {"in_place", &step.in_place},
                             {"link_file", &step.link_file}}) {
      auto it = s.find(key);
      if (it == s.end() || !it->is_boolean()) return tl::unexpected(damaged());
      *flag = it->get<bool>();
    }
    if (auto ids = s.find("ids"); ids != s.end()) {
      if (!ids->is_string()) return tl::unexpected(damaged());
      step.ids = ids->get<std::string>();
    }
    journal.steps.push_back(std::move(step));
  }
  return journal;
}

tl::expected<void, Error> write_journal(const std::string& entry_folder, const Journal& journal) {
  auto written = kestrove_core::paths::replace_file(entry_folder + "/" + kUndoJournalName,
                                                    journal_text(journal));
  if (!written) return tl::unexpected(Error::system(written.error()));
  return {};
}

tl::expected<std::optional<Journal>, Error> read_journal(const std::string& entry_folder) {
  const std::string path = entry_folder + "/" + kUndoJournalName;
  // A failed look at the path counts as no journal; errors are returned only from reading or
  // parsing what was found there.
  if (!files::examine(path)) return std::nullopt;
  auto text = kestrove_core::paths::read_regular_file(path, kJournalMaxBytes);
  if (!text) return tl::unexpected(Error::system(text.error()));
  auto journal = parse_journal(*text);
  if (!journal) return tl::unexpected(journal.error());
  return std::optional<Journal>(std::move(*journal));
}

// The result is dropped, so a call without a journal in the folder does nothing.
void remove_journal(const std::string& entry_folder) {
  (void)::unlink((entry_folder + "/" + kUndoJournalName).c_str());
}

// The move constructor leaves -1 behind, so a lock that was moved on is closed once, by its last
// holder.
RestoreLock::~RestoreLock() {
  if (fd_ >= 0) ::close(fd_);
}

// The lock belongs to this one opening of the file, so a second call for the same folder fails
// even within the same process while the first lock lives. The file stays behind after release;
// its presence says nothing, only the lock does.
std::optional<RestoreLock> lock_restore(const std::string& entry_folder) {
  const std::string path = entry_folder + "/undo-lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  // LOCK_NB makes a held lock an immediate none instead of a wait.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return std::optional<RestoreLock>(std::in_place, fd);
}

std::vector<std::string> cut_short(const std::string& store) {
  std::vector<std::string> out;
  // The journal is looked for first because lock_restore creates its file, and entries without a
  // journal should not gain one. The lock taken in the condition is released before the body runs,
  // so an id in the result is not reserved: whoever acts on it has to take the lock again.
  for (const std::string& id : all_entry_ids(store)) {
    const std::string folder = store + "/" + id;
    // A journal whose restore is still running is no cut-short one.
    if (files::examine(folder + "/" + kUndoJournalName) && lock_restore(folder)) {
      out.push_back(id);
    }
  }
  return out;
}

}  // namespace kestrove::undo
