#include "update/install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "common/program.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/text/trim.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_ml/hash.hpp"
#include "kestrove_platform/process.hpp"
#include "online/build_settings.hpp"
#include "online/feed.hpp"
#include "online/fetch.hpp"

namespace kestrove::update {

namespace fs = std::filesystem;
using kestrove_core::paths::display;
using kestrove_core::paths::join;

namespace {

constexpr std::string_view kTarget = "x86_64-apple-darwin";
constexpr std::string_view kAppName = "Tessiva Kestrove.app";

void remove_quietly(const std::string& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

tl::expected<void, ErrorChain> make_folder(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return tl::unexpected(ErrorChain::system(ec));
  return {};
}

// Runs `hdiutil detach` on the mount point when the installation ends, however it ends.
class Mounted {
 public:
  explicit Mounted(std::string mount_point) : mount_point_(std::move(mount_point)) {}
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;
  ~Mounted() {
    (void)kestrove_platform::run_capture({"hdiutil", "detach", "-quiet", "-force", mount_point_});
  }

 private:
  std::string mount_point_;
};

// Copies `source` to a fresh `staging` file (never one that was already there), made
// executable and synced, then renames it over `target`.
tl::expected<void, ErrorChain> replace_program(const std::string& source,
                                               const std::string& staging,
                                               const std::string& target) {
  auto cannot_write = [&](int errnum) {
    return tl::unexpected(ErrorChain::system(
        fmt::format("cannot write next to {} (is it read-only?)", display(target)), errnum));
  };
  if (::unlink(staging.c_str()) != 0 && errno != ENOENT) return cannot_write(errno);
  int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return cannot_write(errno);
  auto bytes = kestrove_core::paths::read_regular_file(source);
  auto fail = [&](int errnum) {
    ::close(fd);
    ::unlink(staging.c_str());
    return cannot_write(errnum);
  };
  if (!bytes) return fail(bytes.error().value());
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The running program is replaced: it must never be left half written.
  if (::fsync(fd) != 0) return fail(errno);
  ::close(fd);
  auto os_error = [&](int errnum) {
    ::unlink(staging.c_str());
    return tl::unexpected(ErrorChain::system(errnum));
  };
  if (::chmod(staging.c_str(), 0755) != 0) return os_error(errno);
  if (std::rename(staging.c_str(), target.c_str()) != 0) return os_error(errno);
  return {};
}

}  // namespace

std::optional<std::string> app_bundle_of(std::string_view executable) {
  fs::path exe{std::string(executable)};
  fs::path macos = exe.parent_path();
  fs::path contents = macos.parent_path();
  fs::path bundle = contents.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  // A name that only starts with a dot (".app") has no extension.
  std::string name = bundle.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "app") return std::nullopt;
  return bundle.string();
}

std::string installation_kind(const std::optional<std::string>& executable) {
  if (!executable) return "cli";
  if (app_bundle_of(*executable)) return "app";
  for (std::string_view part : kestrove_core::paths::split(*executable).parts) {
    if (part == "Cellar") return "homebrew";
  }
  return "cli";
}

tl::expected<void, ErrorChain> verified_download(const Asset& asset,
                                                 const std::string& destination) {
  if (auto ok = online::check_feed_url(asset.url); !ok) return ok;
  if (auto ok = online::fetch_to(asset.url, destination); !ok) return ok;
  if (auto ok = kestrove_ml::hash::verify_sha256(destination, asset.sha256); !ok) {
    return tl::unexpected(
        ErrorChain::text(fmt::format("download check failed: {}", ok.error().to_string())));
  }
  return {};
}

tl::expected<void, ErrorChain> run_ok(const std::vector<std::string>& argv,
                                      std::string_view message) {
  auto run = kestrove_platform::run_capture(argv);
  if (!run) return tl::unexpected(ErrorChain::text(run.error()).context(std::string(message)));
  if (run->exit_status != 0) {
    std::string err = display(run->err);
    return tl::unexpected(
        ErrorChain::text(fmt::format("{}: {}", message, kestrove_core::text::trim(err))));
  }
  return {};
}

std::optional<std::string> find_file(const std::string& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    fs::file_status status = it->symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(status)) {
      if (auto found = find_file(it->path().string())) return found;
    } else if (fs::is_regular_file(status) && it->path().filename() == "kestrove") {
      return it->path().string();
    }
  }
  return std::nullopt;
}

bool signed_by_team(std::string_view details, std::string_view team) {
  constexpr std::string_view kKey = "TeamIdentifier=";
  for (auto at = details.find(kKey); at != std::string_view::npos;
       at = details.find(kKey, at + 1)) {
    std::string_view value = details.substr(at + kKey.size());
    value = value.substr(0, value.find('\n'));
    if (value == team) return true;
  }
  return false;
}

tl::expected<std::string, ErrorChain> plist_version(std::string_view plist) {
  constexpr std::string_view kKey = "<key>CFBundleShortVersionString</key>";
  auto key = plist.find(kKey);
  if (key == std::string_view::npos) {
    return tl::unexpected(ErrorChain::text("the update has no version"));
  }
  auto open = plist.find("<string>", key + kKey.size());
  auto close = open == std::string_view::npos ? open : plist.find("</string>", open);
  if (close == std::string_view::npos) return tl::unexpected(ErrorChain::text("bad Info.plist"));
  std::string_view value = plist.substr(open + 8, close - open - 8);
  return std::string(kestrove_core::text::trim(value));
}

tl::expected<void, ErrorChain> put_in_place(const std::string& bundle, const std::string& staging,
                                            const std::string& aside, const Rename& rename) {
  remove_quietly(aside);
  if (rename(bundle.c_str(), aside.c_str()) != 0) {
    return tl::unexpected(ErrorChain::system("cannot move the old app aside", errno));
  }
  if (rename(staging.c_str(), bundle.c_str()) != 0) {
    ErrorChain cause = ErrorChain::system(errno);
    if (rename(aside.c_str(), bundle.c_str()) == 0) {
      return tl::unexpected(
          cause.context("cannot put the new app in place; the old one was restored"));
    }
    return tl::unexpected(cause.context(
        fmt::format("cannot put the new app in place; the old app is at {}", display(aside))));
  }
  remove_quietly(aside);
  return {};
}

tl::expected<Report, ErrorChain> install_app(const Appcast& feed, const std::string& scratch) {
  if (!feed.app) return tl::unexpected(ErrorChain::text("this update has no Mac app download"));
  auto exe = current_program();
  if (!exe) return tl::unexpected(exe.error());
  auto bundle = app_bundle_of(*exe);
  if (!bundle) return tl::unexpected(ErrorChain::text("not running from an app"));
  const fs::path bundle_path(*bundle);
  const std::string parent = bundle_path.parent_path().string();
  std::error_code ec;
  if (parent.empty() || !fs::is_directory(parent, ec)) {
    return tl::unexpected(ErrorChain::text("cannot find the Applications folder"));
  }
  const std::string dmg = join(scratch, "update.dmg");
  if (auto ok = verified_download(*feed.app, dmg); !ok) return tl::unexpected(ok.error());
  const std::string mnt = join(scratch, "mnt");
  if (auto ok = make_folder(mnt); !ok) return tl::unexpected(ok.error());
  if (auto ok = run_ok(
          {"hdiutil", "attach", "-nobrowse", "-readonly", "-noautoopen", "-mountpoint", mnt, dmg},
          "cannot open the update disk image");
      !ok) {
    return tl::unexpected(ok.error());
  }
  Mounted mounted(mnt);

  const std::string name = bundle_path.filename().string();
  if (name.empty()) return tl::unexpected(ErrorChain::text("bad app path"));
  std::string app = join(mnt, name);
  if (!fs::is_directory(app, ec)) app = join(mnt, kAppName);

  if (auto ok = run_ok({"codesign", "--verify", "--deep", "--strict", app},
                       "the update is not validly signed");
      !ok) {
    return tl::unexpected(ok.error());
  }
  auto details = kestrove_platform::run_capture({"codesign", "-dv", "--verbose=2", app});
  if (!details) {
    return tl::unexpected(ErrorChain::text(details.error()).context("cannot run codesign"));
  }
  if (!signed_by_team(details->err, online::kTeamId)) {
    return tl::unexpected(ErrorChain::text(
        fmt::format("the update is not signed by Tessiva (team {})", online::kTeamId)));
  }
  if (auto ok = run_ok({"spctl", "--assess", "--type", "execute", app},
                       "Gatekeeper rejected the update (not notarised)");
      !ok) {
    return tl::unexpected(ok.error());
  }
  auto plist = kestrove_core::paths::read_regular_file(join(app, "Contents/Info.plist"));
  if (!plist) {
    return tl::unexpected(
        ErrorChain::system(plist.error()).context("the update has no Info.plist"));
  }
  if (!kestrove_core::text::is_utf8(*plist)) {
    return tl::unexpected(ErrorChain::text("stream did not contain valid UTF-8")
                              .context("the update has no Info.plist"));
  }
  auto version = plist_version(*plist);
  if (!version) return tl::unexpected(version.error());
  if (*version != feed.version) {
    return tl::unexpected(ErrorChain::text(
        fmt::format("the update contains version {}, expected {}", *version, feed.version)));
  }

  const std::string staging = join(parent, ".Tessiva Kestrove.app.update");
  remove_quietly(staging);
  if (auto ok = run_ok({"ditto", app, staging},
                       "cannot copy the new app (is the Applications folder writable?)");
      !ok) {
    return tl::unexpected(ok.error());
  }
  const std::string aside = join(parent, ".Tessiva Kestrove.app.old");
  if (auto ok = put_in_place(*bundle, staging, aside, std::rename); !ok) {
    return tl::unexpected(ok.error());
  }
  Report r = simple("installed",
                    fmt::format("Updated to Tessiva Kestrove {}. Reopening…", feed.version), "app");
  r.latest = feed.version;
  r.notes = feed.notes;
  r.relaunch = display(*bundle);
  return r;
}

tl::expected<Report, ErrorChain> install_cli(const Appcast& feed, const std::string& scratch) {
  auto asset = feed.cli.find(std::string(kTarget));
  if (asset == feed.cli.end()) {
    return tl::unexpected(
        ErrorChain::text(fmt::format("this update has no download for {}", kTarget)));
  }
  const std::string tarball = join(scratch, "cli.tar.gz");
  if (auto ok = verified_download(asset->second, tarball); !ok) return tl::unexpected(ok.error());
  const std::string folder = join(scratch, "cli");
  if (auto ok = make_folder(folder); !ok) return tl::unexpected(ok.error());
  auto unpacked = kestrove_platform::run_capture({"tar", "-xzf", tarball, "-C", folder});
  if (!unpacked)
    return tl::unexpected(ErrorChain::text(unpacked.error()).context("cannot run tar"));
  if (unpacked->exit_status != 0)
    return tl::unexpected(ErrorChain::text("cannot unpack the update"));
  auto program = find_file(folder);
  if (!program) return tl::unexpected(ErrorChain::text("the update does not contain kestrove"));

  auto self_test = kestrove_platform::run_capture({*program, "--version"});
  if (!self_test) {
    return tl::unexpected(
        ErrorChain::text(self_test.error()).context("the new kestrove does not run"));
  }
  std::string reported = display(self_test->out);
  if (reported.find(feed.version) == std::string::npos) {
    return tl::unexpected(
        ErrorChain::text(fmt::format("the new kestrove reports `{}`, expected {}",
                                     kestrove_core::text::trim(reported), feed.version)));
  }

  auto exe = current_program();
  if (!exe) return tl::unexpected(exe.error());
  const std::string staging = (fs::path(*exe).parent_path() / ".kestrove.update").string();
  if (auto ok = replace_program(*program, staging, *exe); !ok) return tl::unexpected(ok.error());
  Report r =
      simple("installed", fmt::format("Updated to Tessiva Kestrove {}.", feed.version), "cli");
  r.latest = feed.version;
  r.notes = feed.notes;
  return r;
}

}  // namespace kestrove::update
