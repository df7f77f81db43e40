#pragma once
// Careful writes for agent configuration files: an atomic replace through a hidden sibling,
// a sibling backup before each change, and the lookup of the newest backup. The sibling
// names are a format other commands rely on:
//   ".{name}.kestrove.tmp-{pid}-{stamp}"   the new bytes until they are renamed over the file
//   "{name}.kestrove.backup.{stamp}"       the file's bytes before a change
//   "{name}.kestrove.absent.{stamp}"       empty: the file did not exist before a change
// The stamp is the seconds since the epoch (20 digits), "-", the nanoseconds (9 digits).

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "common/install_error.hpp"

namespace kestrove::install {

// Replaces the file at `path` with `bytes` so that a reader sees the old or the new bytes,
// never a mix. The hidden sibling is created private (0600, never through a link) since these
// files hold tokens, then takes the replaced file's permission bits, is synced and renamed.
// A symbolic link at `path` stays: its target is replaced.
tl::expected<void, Error> atomic_write(const std::string& path, std::string_view bytes);

// Writes a private backup copy of `previous` beside `path` (or an empty absent marker when
// there was no file) and returns the backup's path.
tl::expected<std::string, Error> write_backup(const std::string& path,
                                              const std::optional<std::string>& previous);

struct Backup {
  std::string path;
  bool absent = false;  // an absent marker, not a copy
};

// The newest backup of `path`: any backup copy outranks every absent marker; within one kind
// the newest stamp wins. None when there is neither.
tl::expected<std::optional<Backup>, Error> latest_backup(const std::string& path);

}  // namespace kestrove::install
