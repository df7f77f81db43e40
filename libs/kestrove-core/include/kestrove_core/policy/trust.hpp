#pragma once
// The person's approvals of project policy files. A project file is written by whoever writes
// the workspace, the agent included, so the parts of it that lower protection apply only while
// its exact content is one the person approved for that folder. The approvals live in
// Kestrove's own configuration folder, which the agent may not write.

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace kestrove_core::policy::trust {

// Under the home folder.
inline constexpr std::string_view kStoreFile = ".config/tessiva/kestrove/trusted-projects.json";

// One approved project file: where it lies (its folder resolved) and the SHA-256 of its text.
struct Approval {
  std::string file;
  std::string sha256;  // lower-case hex

  bool operator==(const Approval&) const = default;
};

// Lower-case hex SHA-256 of `text`.
std::string content_hash(std::string_view text);

// The name an approval of the project file at `path` is kept under: its folder with every link
// resolved, then the file's own name; nothing when the folder cannot be resolved.
std::optional<std::string> approval_key(const std::string& path);

// The store's text: {"version":1,"projects":[{"file":…,"sha256":…},…]}. Text that is not
// such a document is an error; an entry that is damaged (not an object, a field missing or of
// the wrong type, a hash that is not 64 hex digits) is skipped.
tl::expected<std::vector<Approval>, std::string> parse_store(std::string_view text);
std::string store_text(const std::vector<Approval>& approvals);

// The approvals kept at `store_path`; a missing store holds none. A store that cannot be read
// is an error, which callers treat as no approval at all.
tl::expected<std::vector<Approval>, std::string> read_store(const std::string& store_path);
// Replaces the store atomically (created 0600).
tl::expected<void, std::string> write_store(const std::string& store_path,
                                            const std::vector<Approval>& approvals);

// Whether the project file at `path` holding `text` is approved by the store at `store_path`.
// Only called when a project file exists: a stat or two, a small read and one hash.
bool is_approved(const std::string& store_path, const std::string& path, std::string_view text);

}  // namespace kestrove_core::policy::trust
