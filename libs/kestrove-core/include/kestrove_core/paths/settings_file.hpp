#pragma once
// Saving a settings file whose reader falls back to defaults when the file does not read. The
// fallback keeps the program working, but the next save would then overwrite what the person
// wrote: such a file is first kept beside it, and when it cannot be kept nothing is written.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace kestrove_core::paths {

// Whether a file's text reads as the settings it should hold.
using SettingsReads = std::function<bool(std::string_view text)>;

// Called before a save replaces the settings file `path`: when a file is there that did not
// read (its text is refused by `reads`, or it cannot be read at all), it is kept as
// "<name>.bad-<now_unix>" beside it (a hard link, so nothing is copied and the mode stays). A
// file of white space only holds nothing to keep. When the file cannot be kept, the save must
// not go on: the message names the file.
tl::expected<void, std::string> keep_unread_settings(const std::string& path,
                                                     const SettingsReads& reads,
                                                     std::int64_t now_unix);
// The same at the current time.
tl::expected<void, std::string> keep_unread_settings(const std::string& path,
                                                     const SettingsReads& reads);

}  // namespace kestrove_core::paths
