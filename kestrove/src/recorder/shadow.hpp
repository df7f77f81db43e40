#pragma once
// Shadow copies: a private copy of each watched folder as last recorded, in
// `<state folder>/shadow/<key>/`, with the empty marker `<key>.ok` beside it once the copy is
// complete. The recorder compares changed paths with it and keeps it current; this builds it
// when it is missing or was left incomplete.

#include <string>
#include <tl/expected.hpp>

#include "recorder/error.hpp"

namespace kestrove::recorder {

// The first 16 hexadecimal digits of the SHA-256 of the folder's path text (invalid UTF-8
// replaced), exactly as given.
std::string shadow_key(const std::string& folder);

// `<state folder>/shadow/<key>`
std::string shadow_path(const std::string& home, const std::string& folder);

// The folder's shadow, built first unless it and its marker are there: a clone or full copy of
// the whole tree, or when that fails (too big, say) a copy without the excluded entries, links
// and special files. A failed build leaves no shadow folder and no marker.
tl::expected<std::string, Error> ensure_shadow(const std::string& home, const std::string& folder);

// Copies `source` to `destination` without the entries `excluded` names; `relative` is the
// path of `source` below the top of the copy ("" at the top). Regular files and folders are
// copied, links and special files left out. A file that may not be read, a folder that cannot
// be listed or an entry that cannot be examined stops the copy; a file that vanished is passed
// over.
tl::expected<void, Error> copy_filtered(const std::string& source, const std::string& destination,
                                        const std::string& relative);

}  // namespace kestrove::recorder
