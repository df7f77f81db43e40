/*
 * Downloads an update, checks it against the feed and puts it in place of the running program,
 * either as a Mac app bundle or as a single command-line file. Both ways fetch into a scratch
 * folder and compare the digest first, and touch the installed program only as the last step, so
 * an earlier failure leaves it as it was. The app way mounts a disk image, checks its signature
 * and version, copies it beside the old bundle and swaps the two by renaming. The command-line way
 * works from a sealed copy in memory and passes descriptors, not paths, from step to step.
 */
#include "update/install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/mman.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "common/program.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/text/trim.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_ml/hash.hpp"
#include "kestrove_platform/process.hpp"
#include "kestrove_platform/unique_fd.hpp"
#include "kestrove_platform/unnamed_file.hpp"
#include "online/build_settings.hpp"
#include "online/feed.hpp"
#include "online/fetch.hpp"
#include "online/version.hpp"

namespace kestrove::update {

namespace fs = std::filesystem;
using kestrove_core::paths::display;
using kestrove_core::paths::join;
using kestrove_platform::descriptor_path;

namespace {

// The command-line download built for this computer.
#if defined(__APPLE__) && defined(__aarch64__)
constexpr std::string_view kTarget = "aarch64-apple-darwin";
#elif defined(__APPLE__)
constexpr std::string_view kTarget = "x86_64-apple-darwin";
#elif defined(__linux__) && defined(__aarch64__)
constexpr std::string_view kTarget = "aarch64-unknown-linux-gnu";
#else
// The last branch takes whatever the tests above did not match, so a build for a further platform
// needs its own branch before it.
constexpr std::string_view kTarget = "x86_64-unknown-linux-gnu";
#endif
// How long the new program may take to say its version.
constexpr std::chrono::seconds kSelfTestTimeout{30};
// The bundle's name inside the disk image, tried when the image holds no folder named like the
// installed app, for example after the user renamed it.
constexpr std::string_view kAppName = "Tessiva Kestrove.app";

void remove_quietly(const std::string& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// A folder that already exists counts as success, since create_directories sets no error for it.
tl::expected<void, ErrorChain> make_folder(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return tl::unexpected(ErrorChain::system(ec));
  return {};
}

// A Mac tool the app's installation runs, at its fixed place with a clean environment. The app
// form exists only on a Mac; elsewhere only the tests' stand-ins (found on PATH) reach it.
std::vector<std::string> mac_tool(std::vector<std::string> argv) {
#ifdef __APPLE__
  argv[0] = kestrove_platform::system_program(argv[0]);
#endif
  return argv;
}
kestrove_platform::RunOptions mac_tool_options() {
  kestrove_platform::RunOptions options;
#ifdef __APPLE__
  options.environment = kestrove_platform::system_environment();
#endif
  return options;
}

// Runs `hdiutil detach` on the mount point when the installation ends, however it ends.
class Mounted {
 public:
  explicit Mounted(std::string mount_point) : mount_point_(std::move(mount_point)) {}
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;
  ~Mounted() {
    (void)kestrove_platform::run_capture(
        mac_tool({"hdiutil", "detach", "-quiet", "-force", mount_point_}), mac_tool_options());
  }

 private:
  std::string mount_point_;
};

// The digest of what the descriptor reads from its start.
tl::expected<std::string, ErrorChain> digest_of(int fd) {
  // The offset belongs to the open file and stands at the end after tar has written to it. Without
  // going back to the start the digest would cover no bytes at all. It also lets the same
  // descriptor be hashed several times.
  if (::lseek(fd, 0, SEEK_SET) != 0) return tl::unexpected(ErrorChain::system(errno));
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  unsigned char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(ErrorChain::system(errno));
    if (n == 0) break;
    crypto_hash_sha256_update(&state, buffer, static_cast<unsigned long long>(n));
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return kestrove_ml::hash::hex_lower(digest);
}

// The verified download read exactly once: its bytes go into a sealed memory file while they
// are hashed, and only that copy is used afterwards. A process that kept the download open for
// writing, or rewrites it later, changes nothing that is unpacked.
tl::expected<kestrove_platform::UniqueFd, ErrorChain> sealed_copy(const std::string& path,
                                                                  std::string_view sha256) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so the bytes
  // come from the file at that name itself.
  kestrove_platform::UniqueFd in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return tl::unexpected(ErrorChain::system(errno));
  kestrove_platform::UniqueFd copy(::memfd_create("update", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!copy) return tl::unexpected(ErrorChain::system(errno));
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(ErrorChain::system(errno));
    if (n == 0) break;
    crypto_hash_sha256_update(&state, reinterpret_cast<unsigned char*>(buffer),
                              static_cast<unsigned long long>(n));
    // A write may take fewer bytes than asked. With n = 65,536 and a first write of 40,000, the
    // next one starts at offset 40,000 and asks for the remaining 25,536. A write of zero bytes
    // becomes EIO, so the loop cannot spin for ever.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(copy.get(), buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return tl::unexpected(ErrorChain::system(w < 0 ? errno : EIO));
      done += w;
    }
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  // The digest covers the bytes that went into the copy, so a file that was changed between the
  // download's own check and this read is refused here, before anything is unpacked.
  if (!kestrove_ml::hash::same_digest(kestrove_ml::hash::hex_lower(digest), sha256)) {
    return tl::unexpected(ErrorChain::text("the update download was changed after its check"));
  }
  // Sealing has to wait until all bytes are written, as F_SEAL_WRITE forbids later writes. The
  // grow and shrink seals fix the length, and F_SEAL_SEAL fixes the set of seals. Reading and
  // seeking still work, which the tar runs rely on.
  if (::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) !=
      0) {
    return tl::unexpected(ErrorChain::system(errno));
  }
  return copy;
}

// Runs the system's tar, in a clean environment, on the sealed archive; its output goes to
// `out`. The exit status, none when it could not be started or waited for.
std::optional<int> run_tar(std::vector<std::string> args, int archive, int out) {
  // One archive descriptor serves several tar runs, and a child that inherits it moves the shared
  // offset. Each run therefore starts by rewinding; otherwise the second one would find the end of
  // the file instead of an archive. For the same reason two runs on one descriptor must not
  // overlap.
  if (::lseek(archive, 0, SEEK_SET) != 0) return std::nullopt;
  // Callers pass only the arguments; the program's place is put in front here.
  args.insert(args.begin(), kestrove_platform::system_program("tar"));
  kestrove_platform::StartOptions start;
  start.in = archive;
  start.out = out;
  auto tar = kestrove_platform::start_child(args, kestrove_platform::system_environment(), start);
  if (!tar) return std::nullopt;
  return kestrove_platform::wait_child_status(*tar);
}

// The archive's name for the member unpacked at `relative` ("a/b" for "./a/b" too), taken from
// the archive's own listing: tar matches a member only under its exact name.
std::optional<std::string> member_name(int archive, const std::string& relative) {
  kestrove_platform::UniqueFd listing(::memfd_create("listing", MFD_CLOEXEC));
  if (!listing) return std::nullopt;
  auto status = run_tar({"-tzf", "-", "--quoting-style=literal"}, archive, listing.get());
  if (!status || *status != 0) return std::nullopt;
  // The listing is read with a limit of 64 MiB (64 << 20 = 67,108,864 bytes), and a failed read
  // gives none like the other failures here.
  auto text = kestrove_core::paths::read_regular_file(descriptor_path(listing.get()),
                                                      std::size_t{64} << 20);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    // On a last line without a newline `nl` is npos, so substr takes all that is left and `rest`
    // becomes empty, which ends the loop.
    std::string_view name = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    std::string_view bare = name;
    while (bare.starts_with("./")) bare.remove_prefix(2);
    // The comparison uses the shortened name but the result is the listed one. For "kestrove" and
    // the lines "./" and "./kestrove", the first shortens to nothing and does not match; the
    // second matches and "./kestrove" is returned, the spelling tar needs for extraction.
    if (bare == relative) return std::string(name);
  }
  return std::nullopt;
}

// Whether two version texts name one version ("v0.1.1" is 0.1.1); texts that are no versions
// only when they are equal.
bool same_version(std::string_view a, std::string_view b) {
  auto x = online::parse_version(a);
  auto y = online::parse_version(b);
  if (!x || !y) return a == b;
  return *x == *y;
}

// Whether the program's answer to --version names `version`.
bool reports_version(std::string_view line, std::string_view version) {
  // The space belongs to the prefix. "kestrove 1.2.0" leaves "1.2.0", which also matches a feed
  // that says "v1.2.0"; an answer without the program's name is refused whatever number it holds.
  constexpr std::string_view kPrefix = "kestrove ";
  return line.starts_with(kPrefix) && same_version(line.substr(kPrefix.size()), version);
}

// The new program, written by tar straight from the verified archive into an unnamed file
// beside `target`, hashed through that file, run from it for its self-test, and put over
// `target` only while it still holds exactly the bytes that were tested: no other process
// could name the file before then, and what runs afterwards is what was checked.
tl::expected<void, ErrorChain> replace_program(int archive, const std::string& member,
                                               const std::string& target,
                                               const std::string& version) {
  auto cannot_write = [&](int errnum) {
    return tl::unexpected(ErrorChain::system(
        fmt::format("cannot write next to {} (is it read-only?)", display(target)), errnum));
  };
  // The new file is made in the target's own folder because a file can be linked or renamed into
  // place only within one file system.
  const std::string folder = fs::path(target).parent_path().string();
  auto out = kestrove_platform::unnamed_file(folder, 0755);
  if (!out) return cannot_write(out.error());
  // With -O tar writes the member's bytes to its output, here the unnamed file, and creates
  // nothing by name. --no-wildcards takes characters such as "*" in the name literally,
  // --occurrence=1 keeps a second member of the same name from being appended to the first, and
  // "--" lets the name begin with a dash.
  auto status = run_tar({"-xzOf", "-", "--no-wildcards", "--occurrence=1", "--", member}, archive,
                        out->get());
  struct stat st {};
  // Tar can succeed and still write nothing, for instance when the member carries no data, so an
  // empty result counts as a missing program.
  if (!status || *status != 0 || ::fstat(out->get(), &st) != 0 || st.st_size == 0) {
    return tl::unexpected(ErrorChain::text("the update does not contain kestrove"));
  }
  // The running program is replaced: it must never be left half written.
  if (::fsync(out->get()) != 0) return cannot_write(errno);
  // This digest is the reference for the later comparisons, so it must be taken before the program
  // is run.
  auto copied = digest_of(out->get());
  if (!copied) return tl::unexpected(copied.error());
  // A program open for writing cannot be started: it runs through a read-only descriptor.
  auto held = kestrove_platform::reopen_read_only(out->get());
  if (!held) return tl::unexpected(ErrorChain::system(held.error()));
  // The order matters: an unnamed file lasts only while a descriptor holds it, so the read-only
  // one must exist before this one closes, and this one must be closed before the self-test starts
  // the program.
  out->reset();

  kestrove_platform::RunOptions options;
  options.timeout = kSelfTestTimeout;
  options.max_output = kestrove_platform::kMessageMaxOutput;
  options.own_group = true;
  auto self_test =
      kestrove_platform::run_capture({descriptor_path(held->get()), "--version"}, options);
  if (!self_test) {
    return tl::unexpected(
        ErrorChain::text(self_test.error()).context("the new kestrove does not run"));
  }
  std::string reported = display(self_test->out);
  std::string_view line = reported;
  // Only one newline is dropped, the one that ends a normal answer; `reported` keeps the full text
  // for the error message.
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (self_test->exit_status != 0 || self_test->timed_out) {
    return tl::unexpected(ErrorChain::text(fmt::format(
        "the new kestrove exits with status {} for --version", self_test->exit_status)));
  }
  if (!reports_version(line, version)) {
    return tl::unexpected(ErrorChain::text(fmt::format("the new kestrove reports `{}`, expected {}",
                                                       kestrove_core::text::trim(reported),
                                                       version)));
  }
  // A read error gives false as well, so bytes that cannot be read back count as changed.
  auto unchanged = [&] {
    auto tested = digest_of(held->get());
    return tested && *tested == *copied;
  };
  const ErrorChain changed =
      ErrorChain::text("the new kestrove was changed while it was installed");
  if (!unchanged()) return tl::unexpected(changed);
  // `unchanged` is tested once just above, after the self-test, and is also handed over as the
  // condition for placing the file. A result other than Installed is reported as a change, while a
  // system error keeps its own text.
  auto placed = kestrove_platform::install_unnamed(held->get(), target, unchanged);
  if (!placed) return tl::unexpected(ErrorChain::system(placed.error()));
  if (*placed != kestrove_platform::Placed::Installed) return tl::unexpected(changed);
  return {};
}

}  // namespace

std::string_view download_target() { return kTarget; }

// Works on the path's text alone and does not look at the disk.
// "/Applications/K.app/Contents/MacOS/k" gives "/Applications/K.app"; a program directly in
// "/usr/local/bin" gives none because its folder is not named "MacOS".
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

// The bundle test comes first, so an app that lies somewhere below a "Cellar" folder is still
// "app". "Cellar" must be a whole path component in exactly this spelling: "/opt/Cellar2/kestrove"
// is "cli", as is an unknown path.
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
  // The address is checked before anything is fetched, so a refused one causes no download.
  if (auto ok = online::check_feed_url(asset.url); !ok) return ok;
  // The feed's size limits the transfer when it is given; otherwise the general maximum does. The
  // size is only a limit here: what decides is the digest below.
  auto written =
      online::fetch_to(asset.url, destination, asset.size.value_or(online::kMaxAssetBytes));
  if (!written) return tl::unexpected(written.error());
  // The digest of the bytes as they arrived; the file is read again only by descriptor.
  if (!kestrove_ml::hash::same_digest(*written, asset.sha256)) {
    std::string name = fs::path(destination).filename().string();
    return tl::unexpected(ErrorChain::text(fmt::format(
        "download check failed: {}",
        kestrove_ml::error::ModelError(
            kestrove_ml::error::ShaMismatch{name, kestrove_ml::hash::lower(asset.sha256), *written})
            .to_string())));
  }
  return {};
}

// Keeps two failures apart: a tool that could not be run gives the runner's error with `message`
// as context, and one that ended with a non-zero status gives `message` followed by the tool's
// trimmed error output.
tl::expected<void, ErrorChain> run_ok(const std::vector<std::string>& argv,
                                      std::string_view message) {
  auto run = kestrove_platform::run_capture(mac_tool(argv), mac_tool_options());
  if (!run) return tl::unexpected(ErrorChain::text(run.error()).context(std::string(message)));
  if (run->exit_status != 0) {
    std::string err = display(run->err);
    return tl::unexpected(
        ErrorChain::text(fmt::format("{}: {}", message, kestrove_core::text::trim(err))));
  }
  return {};
}

// Searches depth first and returns the first regular file named exactly "kestrove". The entry's
// own type is asked for, so symbolic links are neither entered nor returned, which also rules out
// endless loops through them. Entries of unreadable type are skipped, and an error while listing a
// folder ends the search there. Directory order is unspecified, so with several matches the choice
// is open.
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
    // The value up to the end of the line must be equal, not merely begin alike:
    // "TeamIdentifier=ABCD" does not match team "ABC". After a mismatch the search goes on to the
    // next occurrence.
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
  // A missing opening tag passes its npos on to `close`, so the single test below covers both
  // tags.
  auto close = open == std::string_view::npos ? open : plist.find("</string>", open);
  if (close == std::string_view::npos) return tl::unexpected(ErrorChain::text("bad Info.plist"));
  // "<string>" is 8 characters long. With `open` at 100 and `close` at 113 the value starts at 108
  // and has 113 - 100 - 8 = 5 characters, such as "1.2.0".
  std::string_view value = plist.substr(open + 8, close - open - 8);
  return std::string(kestrove_core::text::trim(value));
}

// Swaps the bundles with two renames, so no half-copied app ever stands under the bundle's name.
// All three paths must lie on one file system, and `rename` must behave like the system's, setting
// errno on failure, because the messages and the way back depend on it.
tl::expected<void, ErrorChain> put_in_place(const std::string& bundle, const std::string& staging,
                                            const std::string& aside, const Rename& rename) {
  // A folder cannot be renamed over one that is not empty, so a leftover from an earlier update
  // has to go first. If it stays, the first rename fails and the installed app has not been
  // touched.
  remove_quietly(aside);
  if (rename(bundle.c_str(), aside.c_str()) != 0) {
    return tl::unexpected(ErrorChain::system("cannot move the old app aside", errno));
  }
  if (rename(staging.c_str(), bundle.c_str()) != 0) {
    // Saved before the next rename, which may overwrite errno; the message has to name the reason
    // the new app could not be placed.
    ErrorChain cause = ErrorChain::system(errno);
    if (rename(aside.c_str(), bundle.c_str()) == 0) {
      return tl::unexpected(
          cause.context("cannot put the new app in place; the old one was restored"));
    }
    return tl::unexpected(cause.context(
        fmt::format("cannot put the new app in place; the old app is at {}", display(aside))));
  }
  // The old app is deleted only once the new one is in place, as until then it is the way back.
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
  // Created right after the attach succeeds, so each later return detaches the image, and a failed
  // attach leaves nothing to detach. It lives to the end of the function because the checks and
  // the copy below still read from the mount.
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
  auto details = kestrove_platform::run_capture(mac_tool({"codesign", "-dv", "--verbose=2", app}),
                                                mac_tool_options());
  if (!details) {
    return tl::unexpected(ErrorChain::text(details.error()).context("cannot run codesign"));
  }
  // codesign prints these details to standard error, hence `err` and not `out`. The check before
  // this one accepts a valid signature from whichever signer; this one ties it to the expected
  // team.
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
  // The digest shows only that the image is the one the feed names; this catches a feed whose
  // version does not agree with the app inside.
  if (!same_version(*version, feed.version)) {
    return tl::unexpected(ErrorChain::text(
        fmt::format("the update contains version {}, expected {}", *version, feed.version)));
  }

  // Staged beside the installed bundle so that the final step is a rename within one folder and
  // not a copy across file systems.
  const std::string staging = join(parent, ".Tessiva Kestrove.app.update");
  // ditto merges into a folder that exists, so files of an interrupted earlier update would end up
  // in the new app.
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
  // The installed bundle's own path, which the new app now occupies, not the name it had in the
  // image.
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
  // From here on the work uses the sealed copy and no longer opens the tarball by name.
  auto archive = sealed_copy(tarball, asset->second.sha256);
  if (!archive) return tl::unexpected(archive.error());
  // A fresh folder of our own (0700) for the unpacked files.
  std::string folder = join(scratch, "cli-XXXXXX");
  if (::mkdtemp(folder.data()) == nullptr) return tl::unexpected(ErrorChain::system(errno));
  auto status =
      run_tar({"-xzf", "-", "-C", folder}, archive->get(), kestrove_platform::kNullStream);
  if (!status) return tl::unexpected(ErrorChain::text("cannot run tar"));
  if (*status != 0) return tl::unexpected(ErrorChain::text("cannot unpack the update"));
  // The unpacked tree only tells which member is the program; its bytes come from the archive.
  auto program = find_file(folder);
  // The path below the unpacking folder is the link between the two views: a program found at
  // "<folder>/k-1.2/bin/kestrove" gives "k-1.2/bin/kestrove", which is then looked up in the
  // archive's listing.
  auto member = program ? member_name(archive->get(),
                                      fs::path(*program).lexically_relative(folder).string())
                        : std::nullopt;
  if (!member) return tl::unexpected(ErrorChain::text("the update does not contain kestrove"));

  auto exe = current_program();
  if (!exe) return tl::unexpected(exe.error());
  // Earlier versions staged the new program under this name; a leftover (or a link planted
  // there) is removed, never written through.
  ::unlink((fs::path(*exe).parent_path() / ".kestrove.update").c_str());
  // The last step that can fail; the report of success is built only after it, from the feed's
  // version and notes.
  if (auto ok = replace_program(archive->get(), *member, *exe, feed.version); !ok) {
    return tl::unexpected(ok.error());
  }
  Report r =
      simple("installed", fmt::format("Updated to Tessiva Kestrove {}.", feed.version), "cli");
  r.latest = feed.version;
  r.notes = feed.notes;
  return r;
}

}  // namespace kestrove::update
