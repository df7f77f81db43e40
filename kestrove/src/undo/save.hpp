#pragma once
// Saving paths into the undo store and putting them back: removal, clones, plain copies and
// the making of a whole entry. Symbolic links stay links: nothing here follows one at the
// path it is given or inside a tree.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "undo/entry.hpp"
#include "undo/error.hpp"

namespace kestrove::undo {

// The start of the note of a saved link whose file could not be saved with it.
inline constexpr std::string_view kLinkedFileNotSaved = "the file it leads to was not saved: ";

// Copies are refused past these sizes unless the file system could clone.
inline constexpr std::uint64_t kMaxCopyBytes = 1'073'741'824;
inline constexpr std::uint64_t kMaxCopyFiles = 100'000;

// What a copy left out inside a folder: pipes, sockets and devices, which cannot be copied
// without blocking or meaning something else elsewhere.
using LeftOut = std::vector<std::string>;

// Removes what is at `path` without following a link there: a real folder with all inside,
// anything else unlinked. Nothing there is success.
tl::expected<void, Error> remove_any(const std::string& path);

// A copy-on-write clone (see kestrove_platform::clone_path); fails where the file system
// cannot clone or `destination` exists.
tl::expected<void, Error> clone(const std::string& source, const std::string& destination);

// A plain recursive copy keeping contents, permission bits and links. Folders, regular files
// and links are copied; other kinds inside a folder are left out and listed, and such a
// `source` itself is refused. The first failure is returned; what was copied stays.
tl::expected<LeftOut, Error> copy_tree(const std::string& source, const std::string& destination);
// The same into the member `name` of the open `folder`, following no link on that side.
tl::expected<LeftOut, Error> copy_tree_at(const std::string& source, int folder,
                                          const std::string& name);

// How `copy_with` walks a tree.
struct CopyRules {
  // Entries below the top that are not copied (nor entered), given their path and their path
  // relative to the top.
  std::function<bool(const std::string& path, const std::string& relative)> leave_out;
  // An entry below the top that may not be read is passed over and listed instead of stopping
  // the copy.
  bool pass_unreadable = false;
  // An entry below the top whose path is longer than the system takes is passed over and
  // listed instead of stopping the copy.
  bool pass_too_long = false;
  // Past these the copy stops with "too big to copy (N files, M MB)" (links count as files).
  std::uint64_t max_bytes = kMaxCopyBytes;
  std::uint64_t max_files = kMaxCopyFiles;
};
struct Copied {
  LeftOut left_out;                     // pipes, sockets, devices
  std::vector<std::string> unreadable;  // passed over: permission denied
  std::vector<std::string> too_long;    // passed over: the path is too long to open
};
// `copy_tree` under rules. What was copied before a failure stays.
tl::expected<Copied, Error> copy_with(const std::string& source, const std::string& destination,
                                      const CopyRules& rules);
// The same into the member `name` of the open `folder`, following no link on that side.
tl::expected<Copied, Error> copy_with_at(const std::string& source, int folder,
                                         const std::string& name, const CopyRules& rules);

// Removes a copy the program made (an entry's saved copy, a shadow), making its read-only
// folders writable first so they can be emptied. Never follows a link.
tl::expected<void, Error> remove_copy(const std::string& path);

// Clone, or when that fails a copy of at most kMaxCopyBytes and kMaxCopyFiles:
// "too big to copy (N files, M MB)" past them. Inside a folder, what cannot be copied (pipes
// and the like, paths too long to open) is left out and listed; the rest is saved.
tl::expected<Copied, Error> save(const std::string& source, const std::string& destination);
// The same into the member `name` of the open `folder`, following no link on that side (a
// folder is copied, not cloned).
tl::expected<Copied, Error> save_at(const std::string& source, int folder,
                                    const std::string& name);

// The note of an item whose copy left out `count` paths too long to open:
// "N files could not be saved (names too long)".
std::string too_long_note(std::size_t count);
// The same for a whole entry (its items' unsaved paths counted together); none when every
// path inside its folders was saved.
std::optional<std::string> unsaved_note(const Entry& entry);

// Creates `<store>/<id>` exclusively (with the store's missing parents), taking a new id
// while the folder exists already, so no two entries share a folder. Returns the id used.
tl::expected<std::string, Error> create_entry_folder(const std::string& store,
                                                     const std::string& first_id);

// Makes and writes one entry holding the current state of `paths`, in order. A missing path
// becomes an "absent" item, one that cannot be saved a "skipped" item with the reason.
// `finish`, when given, completes the entry (the changes a capture expects, say) before its
// record is written, so the record is written once. `made`, when given, learns the entry's id
// as soon as its folder exists, before any copy is made; its failure removes the folder and
// fails the snapshot.
using FolderMade = std::function<tl::expected<void, Error>(const std::string& id)>;
tl::expected<Entry, Error> snapshot(const std::string& store, const std::vector<std::string>& paths,
                                    const std::string& agent, const std::string& session,
                                    const std::string& cwd, const std::string& summary,
                                    const std::optional<std::string>& undoes,
                                    const std::function<void(Entry&)>& finish = nullptr,
                                    const FolderMade& made = nullptr);

}  // namespace kestrove::undo
