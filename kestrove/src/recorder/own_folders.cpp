/*
 * Gathers the folders that belong to the program itself and tests paths against them. The first
 * function builds a list from the state folder, the undo store and the audit folder; the second
 * scans that list and returns the entry that matched, which the third can turn into a refusal
 * text.
 */
#include "recorder/own_folders.hpp"

#include "kestrove_audit/paths.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "recorder/folders.hpp"
#include "undo/path.hpp"
#include "undo/store.hpp"

namespace kestrove::recorder {

std::vector<std::string> own_folders(const std::string& home) {
  std::vector<std::string> named = {state_folder(home)};
  // The undo store and the audit folder are optional: one without a location adds nothing, and the
  // list is just shorter.
  if (auto store = undo::store_dir()) named.push_back(undo::path::normalize(*store));
  if (auto audit = kestrove_audit::paths::PlatformPaths::from_env().directory()) {
    named.push_back(undo::path::normalize(audit->string()));
  }
  std::vector<std::string> out;
  for (const std::string& folder : named) {
    out.push_back(folder);
    // The real path follows its named form directly, and is left out when the folder cannot be
    // resolved.
    if (auto real = kestrove_core::paths::real_path(folder);
        real && !kestrove_core::paths::same_path(*real, folder)) {
      out.push_back(*real);
    }
  }
  return out;
}

std::optional<std::string> own_folder_holding(const std::vector<std::string>& own,
                                              const std::string& path) {
  for (const std::string& folder : own) {
    if (undo::path::within(path, folder)) return folder;
  }
  return std::nullopt;
}

std::string own_folder_refusal(const std::string& folder) {
  return kestrove_core::paths::display(folder) +
         " lies in Kestrove's own state, undo copies or audit log; it is never recorded";
}

}  // namespace kestrove::recorder
