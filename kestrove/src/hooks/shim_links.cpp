/*
 * Installs and removes the symbolic links in the shim folder, and wraps both as commands that
 * print the folder or the error. Each walks the shim names in order and stops at the first failure
 * without undoing earlier steps. Running it again carries on from there, since links already
 * right, or already gone, are passed over.
 */
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "hooks/shim.hpp"
#include "kestrove_core/paths/components.hpp"

namespace kestrove::shim {

namespace fs = std::filesystem;

namespace {

std::string with_cause(const std::string& what, const std::error_code& ec) {
  return what + ": " + ec.message();
}

// Whether `link` already leads to `program`: it resolves to the same file, or, dangling, its
// text names it.
bool points_at(const fs::path& link, const fs::path& program) {
  std::error_code ec;
  // Links are followed here, so a link that reaches the program through other links counts too. A
  // dangling link gives an error and false, and goes on to the text comparison.
  if (fs::equivalent(link, program, ec)) return true;
  if (fs::exists(link, ec)) return false;
  const fs::path text = fs::read_symlink(link, ec);
  return !ec && text == program;
}

// "<done> <folder>." on success, else the error; the command's exit status.
int report(const tl::expected<std::string, std::string>& folder, const char* done) {
  if (!folder) {
    std::fprintf(stderr, "error: %s\n", folder.error().c_str());
    return 1;
  }
  std::printf("%s %s.\n", done, folder->c_str());
  return 0;
}

tl::expected<std::string, std::string> uninstall_shims(std::string_view home) {
  const std::string folder = shim_folder(home);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return folder;  // nothing was installed
  for (std::string_view name : kShimNames) {
    const fs::path entry = fs::path(folder) / name;
    std::error_code ec;
    // The status is that of the entry itself, not of its target; otherwise a dangling link would
    // be passed over and keep the folder from becoming empty.
    if (!fs::exists(fs::symlink_status(entry, ec))) continue;
    // Removes a link without touching its target; a real directory under the name goes with its
    // contents.
    fs::remove_all(entry, ec);
    if (ec)
      return tl::unexpected(with_cause(fmt::format("cannot remove shim {}", entry.string()), ec));
  }
  std::error_code ec;
  const bool empty = fs::is_empty(folder, ec);
  if (ec) return tl::unexpected(with_cause(fmt::format("cannot inspect {}", folder), ec));
  // Files other than the shims keep the folder in place, and that still counts as success.
  if (empty && !fs::remove(folder, ec)) {
    return tl::unexpected(
        with_cause(fmt::format("cannot remove empty shim directory {}", folder), ec));
  }
  return folder;
}

}  // namespace

std::string shim_folder(std::string_view home) {
  return kestrove_core::paths::join(kestrove_core::paths::join(home, ".tessiva"), "shims");
}

tl::expected<std::string, std::string> install_shims(std::string_view home,
                                                     std::string_view program) {
  const std::string folder = shim_folder(home);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec)
    return tl::unexpected(with_cause(fmt::format("cannot create shim directory {}", folder), ec));
  for (std::string_view name : kShimNames) {
    const fs::path link = fs::path(folder) / name;
    if (points_at(link, program)) continue;
    const fs::file_status st = fs::symlink_status(link, ec);
    // A name that does not exist yet is the normal case on a first install, not a failure.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return tl::unexpected(
          with_cause(fmt::format("cannot inspect existing shim {}", link.string()), ec));
    }
    if (fs::exists(st)) {
      // Creating a link fails on a name that is taken, so the old entry goes first. Unlike
      // uninstalling, this does not empty a directory: one with contents is reported as an error.
      fs::remove(link, ec);
      if (ec) {
        return tl::unexpected(
            with_cause(fmt::format("cannot replace existing shim {}", link.string()), ec));
      }
    }
    fs::create_symlink(program, link, ec);
    if (ec)
      return tl::unexpected(with_cause(fmt::format("cannot create shim {}", link.string()), ec));
  }
  return folder;
}

int install_cli() {
  // The first step that fails skips the rest, and its error is what gets reported.
  auto folder = home_from_env().and_then([](const std::string& home) {
    return current_binary().and_then(
        [&](const std::string& exe) { return install_shims(home, exe); });
  });
  return report(folder, "Installed PATH shims in");
}

int uninstall_cli() {
  return report(
      home_from_env().and_then([](const std::string& home) { return uninstall_shims(home); }),
      "Removed PATH shims from");
}

}  // namespace kestrove::shim
