#pragma once
// Shadow copies: a private copy of each watched folder as last recorded, in
// `<state folder>/shadow/<key>/`, with the empty marker `<key>.ok` beside it once the copy is
// complete. The recorder compares changed paths with it and keeps it current; this builds it
// when it is missing or was left incomplete.

#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "kestrove_platform/unique_fd.hpp"
#include "recorder/error.hpp"
#include "undo/save.hpp"

namespace kestrove::recorder {

// The first 16 hexadecimal digits of the SHA-256 of the folder's path text (invalid UTF-8
// replaced), exactly as given.
std::string shadow_key(const std::string& folder);

// `<state folder>/shadow/<key>`
std::string shadow_path(const std::string& home, const std::string& folder);

// `<state folder>/shadow/<key>.status`: what the last build left out, or why it failed.
std::string shadow_status_path(const std::string& home, const std::string& folder);
// That text, when there is one: "not recording: …" or "left out … unreadable …".
std::optional<std::string> shadow_status(const std::string& home, const std::string& folder);

// `<state folder>/shadow/<key>.watch`: why the folder is polled rather than watched by file
// events, while a recorder does so.
std::string watch_status_path(const std::string& home, const std::string& folder);

// The watch status of a configured folder: kept under the folder as configured (a replaced
// folder's real path is somewhere else now), else under its real path.
std::optional<std::string> configured_watch_status(const std::string& home,
                                                   const std::string& folder);
// That text as one line, when there is one.
std::optional<std::string> watch_status(const std::string& home, const std::string& folder);

// The folder's shadow, built first unless it and its marker are there: a clone, or a copy of
// the whole tree (links kept), or when that is too big a copy without the excluded entries,
// links and special files; both copies stop past the undo store's size limits. The program's
// own folders and `nested` (watched folders inside this one, which have shadows of their own)
// are left out, and so are entries that may not be read (the status file lists them). A failed
// build leaves no shadow folder and no marker, and a status saying why it is not recording.
tl::expected<std::string, Error> ensure_shadow(const std::string& home, const std::string& folder,
                                               const std::vector<std::string>& nested = {});

// The folder's shadow for reading and moving copies out of it: the state folder, its `shadow`
// folder and the copy are each opened as a real folder of this user's, never through a link.
// An empty descriptor when any of them is missing; nothing is made.
tl::expected<kestrove_platform::UniqueFd, Error> open_shadow(const std::string& home,
                                                             const std::string& folder);

// What a shadow never holds below `folder`: the program's own folders and `nested`, as far as
// they lie inside it.
std::vector<std::string> shadow_leave_out(const std::string& home, const std::string& folder,
                                          const std::vector<std::string>& nested);

// Copies a live path into the shadow as the member `name` of the shadow's open `folder`: a
// folder without `leave_out`, passing over what may not be read, within the size limits;
// anything else as `undo::save` does.
tl::expected<void, Error> copy_to_shadow_at(const std::string& live, int folder,
                                            const std::string& name,
                                            const std::vector<std::string>& leave_out);

// Copies `source` to `destination` without the entries `excluded` names, the folders of
// `leave_out`, links and special files; `relative` is the path of `source` below the top of
// the copy ("" at the top). Entries that may not be read are passed over (and listed); a
// folder that cannot be listed at the top, a destination that cannot be made or a tree past
// the size limits stops the copy.
tl::expected<undo::Copied, Error> copy_filtered(const std::string& source,
                                                const std::string& destination,
                                                const std::string& relative,
                                                const std::vector<std::string>& leave_out = {});

}  // namespace kestrove::recorder
