/*
 * Reads the result of an activity from a program's output and turns it into a sentence to show.
 * parse finds the line that holds the JSON and decodes it, and message joins the fields that are
 * set into text. fromJson and toJson share the same six keys, of which only "ok" is required.
 */
#include "KestroveProtocol/ActivityResult.hpp"

#include "KestroveProtocol/ProtocolJSON.hpp"

namespace KestroveProtocol {

namespace {

// The file or folder name at the end of a path ("/a/b/" gives "b", "/" stays "/").
std::string lastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Without this the slash found at position 0 would leave an empty name.
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// Only the last non-empty line is decoded, so other text may come before it. Empty output and a
// last line that does not decode both give nullopt, and the caller cannot tell them apart.
std::optional<ActivityResult> ActivityResult::parse(std::string_view output) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    if (end > start) last = output.substr(start, end - start);
    // Steps over the newline. Without one, end is the size of the output, so start goes past it
    // and the loop ends. For "a\n\n" the empty second line is skipped and last stays "a".
    start = end + 1;
  }
  if (last.empty()) return std::nullopt;
  auto r = ProtocolJSON::decode<ActivityResult>(last);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::string ActivityResult::message() const {
  // The error text is used alone, and only when ok is false; with ok true it is left out and the
  // parts below are told.
  if (error && !ok) return *error;
  std::vector<std::string> parts;
  // Both lists count as files put back: two restored and one removed give "Put back 3 files.", and
  // a total of 0 adds no sentence.
  std::size_t n = (restored ? restored->size() : 0) + (removed ? removed->size() : 0);
  if (n == 1) parts.push_back("Put back 1 file.");
  if (n >= 2) parts.push_back("Put back " + std::to_string(n) + " files.");
  if (trashed && !trashed->empty()) {
    // At most two names are shown: /w/a, /w/b, /w/c and /w/d give "Moved a, b and 2 more to the
    // Trash."
    std::string part = "Moved " + lastComponent((*trashed)[0]);
    if (trashed->size() >= 2) part += ", " + lastComponent((*trashed)[1]);
    if (trashed->size() >= 3) part += " and " + std::to_string(trashed->size() - 2) + " more";
    parts.push_back(part + " to the Trash.");
  }
  if (note) parts.push_back(*note);
  if (parts.empty()) return "Done.";
  std::string sentence;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) sentence += ' ';
    sentence += parts[i];
  }
  return sentence;
}

Read<ActivityResult> ActivityResult::fromJson(const Json& value) {
  if (auto ok = requireObject(value, "ActivityResult"); !ok) return tl::unexpected(ok.error());
  auto okValue = readRequired(value, "ok", readBool);
  if (!okValue) return tl::unexpected(okValue.error());
  auto error = readOptional(value, "error", readString);
  if (!error) return tl::unexpected(error.error());
  auto trashed = readOptional(value, "trashed", readStringList);
  if (!trashed) return tl::unexpected(trashed.error());
  auto restored = readOptional(value, "restored", readStringList);
  if (!restored) return tl::unexpected(restored.error());
  auto removed = readOptional(value, "removed", readStringList);
  if (!removed) return tl::unexpected(removed.error());
  auto note = readOptional(value, "note", readString);
  if (!note) return tl::unexpected(note.error());
  return ActivityResult{*okValue,
                        std::move(*error),
                        std::move(*trashed),
                        std::move(*restored),
                        std::move(*removed),
                        std::move(*note)};
}

Json ActivityResult::toJson() const {
  Json j = Json::object();
  j["ok"] = ok;
  if (error) j["error"] = *error;
  // A list that is present but empty is written as [], so it stays different from an absent one.
  if (trashed) j["trashed"] = *trashed;
  if (restored) j["restored"] = *restored;
  if (removed) j["removed"] = *removed;
  if (note) j["note"] = *note;
  return j;
}

}  // namespace KestroveProtocol
